#include "core/display_commit_effects.h"

#include <memory>
#include <string>

#include "core/gpio.h"

namespace zeq {

namespace {

bool hasDisplay(Settings& values) {
  return (static_cast<uint32_t>(values.getInt("sw_features", 0)) & GpioProduct::kDisplay) != 0;
}

}  // namespace

void registerDisplayCommitEffects(CommitEffectRegistry& rows, StatusDisplayOutlets outlets) {
  auto display = std::make_shared<const StatusDisplayOutlets>(std::move(outlets));
  auto show = [display](char first, char second, int mode) {
    if (display->show) display->show(first, second, mode);
  };
  rows.add({"disp_def", CommitMatch::kName, [show](const char* name, Settings& values) {
              if (!hasDisplay(values)) return;
              std::string code = values.text(name);
              if (code.size() >= 2) show(code[0], code[1], 0);
            }});
  rows.add({"disp_pwr", CommitMatch::kName, [show, display](const char* name, Settings& values) {
              if (!hasDisplay(values)) return;
              if (!values.isTrue(name)) {
                show('E', '1', 8);
                return;
              }
              int faults = display->powerFaultBits ? display->powerFaultBits() : 0;
              if (faults != 0) show('E', '1', faults | 0x24);
            }});
  rows.add({"disp_lnk", CommitMatch::kName, [show, display](const char* name, Settings& values) {
              if (!hasDisplay(values)) return;
              if (!values.isTrue(name)) {
                show('E', '5', 8);
              } else if (display->mainLinkBits && display->mainLinkBits() != 0x11) {
                show('E', '5', 0x24);
              }
            }});
  rows.add({"disp_sdc", CommitMatch::kName, [show, display](const char* name, Settings& values) {
              if (!hasDisplay(values)) return;
              if (!values.isTrue(name)) {
                show('E', '2', 8);
                show('E', '3', 8);
                show('E', '4', 8);
                return;
              }
              if (!display->sdCardState) return;
              switch (display->sdCardState()) {
                case 1: show('E', '2', 0x24); break;
                case 2: show('E', '3', 0x24); break;
                case 0: show('E', '4', 0x24); break;
                default: break;
              }
            }});
}

}  // namespace zeq
