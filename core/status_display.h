// The two-character status display of the 20-port board: a queue of eight
// error codes that the main loop rotates through every two seconds, codes
// that blink, and a lock after which only locked codes ("RS", "DL") change
// the display. The queue has a mutex of its own, apart from the GPIO
// device's lock, since the main loop, "GPio", "SND", the stop and commits
// all show and remove codes.
#ifndef ZEQ_CORE_STATUS_DISPLAY_H_
#define ZEQ_CORE_STATUS_DISPLAY_H_

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>

#include "core/gpio.h"
#include "core/status_codes.h"

namespace zeq {

// What the display needs from above the core; each one missing is skipped.
struct StatusDisplayHooks {
  // The queue as "E2, E4" for `disp_erVals` (set without commit).
  std::function<void(const std::string& queue)> mirrorQueue;
  // A power-supply state change (bit 0 and 1: supply 1 and 2 present) for
  // the event interface.
  std::function<void(int state)> powerChanged;
  // The SD card's state (3 mounted writable) for the beeper.
  std::function<int()> sdCardState;
};
// Each wiring unit fills in its own hooks: |change| edits the installed set.
void updateStatusDisplayHooks(const std::function<void(StatusDisplayHooks&)>& change);
StatusDisplayHooks statusDisplayHooks();

class StatusDisplay {
 public:
  static constexpr int kSlots = 8;

  StatusDisplay() = default;
  // Empties the queue and unlocks: what the device's start-up does. Codes
  // reach the board through |device| on product 295 only.
  void reset(GpioDevice* device);

  // 1 when shown or queued; 0 when a code to be removed was not queued, no
  // slot was free or the driver refused the record.
  int show(char first, char second, uint32_t flags);
  // Power-supply state from the device's input word, the beeper, and one
  // step of the rotation through the queued codes (the idle code `disp_def`
  // after the last). Nothing while locked.
  int poll();

  // The queued codes joined by ", ".
  std::string queueText();
  // Bits 0 and 1 power-supply state, 0x10 locked.
  int stateWord();

 private:
  int showLocked(char first, char second, uint32_t flags);
  std::string queueTextLocked() const;

  struct Slot {
    char first = 0, second = 0;
    uint32_t flags = 0;
  };
  std::mutex mutex_;
  GpioDevice* device_ = nullptr;
  Slot slots_[kSlots];
  int state_ = 0;
  int current_ = -1;
  int added_ = 0;
};

// The display of this process: present once the GPIO device's start-up made
// it (products with `sw_features` 0x40000); showStatusCode
// (core/status_codes.h) shows on it.
StatusDisplay* statusDisplay();
void createStatusDisplay(GpioDevice* device);
// Tests only: no display again.
void removeStatusDisplayForTest();

// The supplies that failed (bit 0 and 1) as the display last saw them; 0
// without a display.
int powerFaultBits();

}  // namespace zeq

#endif  // ZEQ_CORE_STATUS_DISPLAY_H_
