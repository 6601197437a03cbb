// Heat control: watches the product's temperature sensors (board hwmon
// inputs in millidegrees, Ethernet PHY attributes in degrees), reports
// overheating and its end (event, status display "E6", monitor line) and, on
// the 20-port product, runs the fan with hysteresis. Called periodically by
// the USB server task; a product without a sensor row has no heat control.
#ifndef ZEQ_CORE_HEAT_CONTROL_H_
#define ZEQ_CORE_HEAT_CONTROL_H_

#include <stdint.h>

#include <functional>
#include <string>

namespace zeq {

constexpr int kHeatSensors = 6;
// Limits in degrees Celsius per sensor column.
constexpr int kHeatLimits[kHeatSensors] = {115, 100, 100, 70, 70, 70};
// The fan of the 20-port product starts this far below a limit and stops
// this far below all of them.
constexpr int kFanOnBelowLimit = 9;
constexpr int kFanOffBelowLimit = 14;

// What the heat control acts on; each may be empty.
struct HeatEffects {
  // Status display: show |code| with |flags|, or remove it (flags 8).
  std::function<void(const char* code, int flags)> display;
  // recordEvent(event, value, text): true when the event was stored.
  std::function<bool(uint32_t event, int value, const char* text)> recordEvent;
  // postNotify(event, value).
  std::function<void(uint32_t event, int value)> postNotify;
  // Switches the fan (1 on, 0 off).
  std::function<void(int on)> setFan;
};

class HeatControl {
 public:
  // The product's sensor row (fixed paths; null: no sensor in that column)
  // and whether it is the product whose fan the heat control runs. Without
  // a row (null) the heat control does nothing.
  void setSensors(const char* const* paths, bool fanControl);
  void setEffects(HeatEffects effects) { effects_ = std::move(effects); }
  const HeatEffects& effects() const { return effects_; }

  // One round over the sensors; returns 1.
  int run();

  bool overheated(int sensor) const { return startTick_[sensor] != 0; }
  bool fanOn() const { return fanOn_; }
  // The value read in the last round in degrees, -1 when not read.
  int lastValue(int sensor) const { return value_[sensor]; }

 private:
  void report(int sensor, const char* text);

  bool active_ = false;
  bool fanControl_ = false;
  std::string paths_[kHeatSensors];
  uint64_t startTick_[kHeatSensors] = {};
  int value_[kHeatSensors] = {-1, -1, -1, -1, -1, -1};
  bool fanOn_ = false;
  HeatEffects effects_;
};

// The heat control of the process (run only by the USB server task).
HeatControl& heatControlState();
int heatControl();

}  // namespace zeq

#endif  // ZEQ_CORE_HEAT_CONTROL_H_
