#include "core/heat_control.h"

#include <stdio.h>

#include "core/event_codes.h"
#include "core/logger.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "core/ticks.h"

namespace zeq {
namespace {

// Sensor columns 1 and 2 are PHY attributes in whole degrees; the others
// are hwmon inputs in millidegrees.
bool inMillidegrees(int sensor) { return sensor != 1 && sensor != 2; }

}  // namespace

void HeatControl::setSensors(const char* const* paths, bool fanControl) {
  active_ = paths != nullptr;
  fanControl_ = fanControl;
  for (int i = 0; i < kHeatSensors; i++) {
    paths_[i] = paths != nullptr && paths[i] != nullptr ? paths[i] : "";
    startTick_[i] = 0;
    value_[i] = -1;
  }
}

void HeatControl::report(int sensor, const char* text) {
  if (effects_.recordEvent && effects_.recordEvent(NOTIFY_OVERHEAT, sensor, text) &&
      effects_.postNotify) {
    effects_.postNotify(NOTIFY_OVERHEAT, -1);
  }
  MLOG(ERR, "utils", "Heat control: %s", text);
}

int HeatControl::run() {
  if (!active_) return 1;
  for (int i = 0; i < kHeatSensors; i++) {
    value_[i] = -1;
    int raw = 0;
    if (paths_[i].empty() || !readIntFileOpt(&raw, boardPath(paths_[i]).c_str(), false)) continue;
    int value = inMillidegrees(i) ? (raw + 500) / 1000 : raw;
    value_[i] = value;
    int limit = kHeatLimits[i];
    char text[160];
    if (startTick_[i] != 0) {
      if (value >= limit) continue;
      snprintf(text, sizeof text, getmuText("Device cool down, now %d°C limit:%d°C"), value, limit);
      startTick_[i] = 0;
      if (effects_.display) effects_.display("E6", 8);
    } else {
      if (value <= limit) continue;
      uint64_t now = nowTicks();
      startTick_[i] = now != 0 ? now : 1;  // 0 means "not overheated"
      if (effects_.display) effects_.display("E6", 0x24);
      snprintf(text, sizeof text, getmuText("Device warning overheating %d°C limit:%d°C"), value,
               limit);
    }
    report(i, text);
  }
  if (fanControl_) {
    int margin = fanOn_ ? kFanOffBelowLimit : kFanOnBelowLimit;
    bool want = false;
    for (int i = 0; i < kHeatSensors; i++) {
      if (value_[i] >= 0 && value_[i] >= kHeatLimits[i] - margin) want = true;
    }
    if (want != fanOn_) {
      fanOn_ = want;
      if (effects_.setFan) effects_.setFan(want ? 1 : 0);
    }
  }
  return 1;
}

HeatControl& heatControlState() {
  static HeatControl* control = new HeatControl;
  return *control;
}

int heatControl() { return heatControlState().run(); }

}  // namespace zeq
