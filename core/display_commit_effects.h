// The status display's part of a parameter commit, on products with a
// display (`sw_features` 0x40000): `disp_def` shows the idle code, and
// `disp_pwr`, `disp_lnk` and `disp_sdc` withdraw their error codes when
// switched off or show them again, blinking, when switched on while the
// fault is present.
#ifndef ZEQ_CORE_DISPLAY_COMMIT_EFFECTS_H_
#define ZEQ_CORE_DISPLAY_COMMIT_EFFECTS_H_

#include <functional>

#include "core/commit_effect.h"

namespace zeq {

// What the rows act on and read: the display's code queue (mode 8 withdraws
// a code, 0x24 queues it blinking), its power-input fault bits, the main
// interface's link bits (0x11: link up, full) and the SD-card state (0 no
// card, 1 and 2 card faults, 3 ready). A missing one is skipped.
struct StatusDisplayOutlets {
  std::function<void(char first, char second, int mode)> show;
  std::function<int()> powerFaultBits;
  std::function<int()> mainLinkBits;
  std::function<int()> sdCardState;
};

void registerDisplayCommitEffects(CommitEffectRegistry& rows, StatusDisplayOutlets display);

}  // namespace zeq

#endif  // ZEQ_CORE_DISPLAY_COMMIT_EFFECTS_H_
