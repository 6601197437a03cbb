#include "usbserver/device_table.h"
#include "usbserver/power_limit.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "core/gpio.h"
#include "core/logger.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "params/param_write.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/device_reports.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_power.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "usbpower.cpp";
constexpr uint32_t kBeepFeature = 0x100000;
// A device is blamed when it was plugged in this many seconds before.
constexpr uint32_t kBlameFromSeconds = 61, kBlameToSeconds = 119;

std::mutex hooksMutex;
PowerLimitHooks hooks;

// 1 when the last check found the group below its limit; 0 at start, so an
// overload at the first check acts at once.
uint8_t underLimit[kPowerGroups];

std::mutex sampleMutex;
PowerGroupSample samples[kPowerGroups];

void takeSamples(uint32_t product, int groups, const int microamps[]) {
  std::lock_guard<std::mutex> lock(sampleMutex);
  for (int g = 0; g < kPowerGroups; g++) {
    PowerGroupSample& s = samples[g];
    s = PowerGroupSample();
    if (g >= groups || microamps[g] < 0) continue;
    s.read = true;
    int milliamps = (microamps[g] + 500) / 1000;
    s.tenthsOfWatt = (12 * milliamps + 50) / 100;
    for (int port = 1; port <= usbPortCount(); port++) {
      if (powerGroupOf(product, port) == g && portDeviceCount(port - 1) >= 100) {
        s.portsWithDevices++;
      }
    }
  }
}

PowerLimitHooks currentHooks() {
  std::lock_guard<std::mutex> lock(hooksMutex);
  return hooks;
}

int readSensor(int group) {
  int value = 0;
  if (!readIntFileOpt(&value, boardPath(powerSensorPath(group)).c_str(), false)) return -1;
  return value;
}

void switchOffForPower(const PowerLimitHooks& h, UsbDevice& d) {
  const int port = d.port;
  ParamTable& table = paramTable();
  Param* power = table.findParam("tql_ppwr_", int(strlen("tql_ppwr_")), uint32_t(port));
  // The port reads "fail" before its holders are told: a holder whose reset
  // turn comes before the line goes off then knows that the device leaves.
  if (power != nullptr) power->set("fail");
  if (d.state == USB_IN_USE) deactivatePortDevices(port, ACCESS_POWER_LIMIT);
  MLOG(ERR | UPO, kUnit,
       "USB port: USB device (%s / %s / %s) at USB port %d consumes too much power. USB port has "
       "been switched off for protection.",
       d.manufacturer, d.product, d.serial, port);
  char text[128];
  snprintf(text, sizeof text,
           getmuText("USB port:%d with Device %s %s is switched off due to power limits."), port,
           d.manufacturer, d.product);
  reportUsbEvent(NOTIFY_PORT_POWER_CUT, port, text);
  if (power != nullptr) commitWrites(table, nullptr, {.announce = CommitAnnounce::kNone});
  auto led = h.setPortLed ? h.setPortLed : [](int index, int colour, int hz) {
    return gpioDevice().setPortLed(index, colour, hz);
  };
  led(port - 1, 0, 0);
  led(port - 1, 2, 4);
}

}  // namespace

int powerGroupOf(uint32_t product, int port) {
  if (port < 1 || port > kMaxUsbPortCount) return 0;
  if (product == 294) {
    static const int kGroups294[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    return port <= 8 ? kGroups294[port - 1] : 0;
  }
  if (product == 295) return (port - 1) / 5;
  return 0;
}

int powerGroupCount(uint32_t product) {
  if (product == 295) return 4;
  if (product == 294) return 2;
  return 0;
}

int powerGroupLimitMa(uint32_t product, int group) {
  if (product == 294) return 600;
  static const int kLimits295[kPowerGroups] = {2000, 970, 800, 800};
  return group >= 0 && group < kPowerGroups ? kLimits295[group] : 0;
}

const char* powerSensorPath(int group) {
  static const char* const kPaths[kPowerGroups] = {
      "/sys/class/hwmon/hwmon4/current_c1", "/sys/class/hwmon/hwmon4/current_c2",
      "/sys/class/hwmon/hwmon5/current_c1", "/sys/class/hwmon/hwmon5/current_c2"};
  return group >= 0 && group < kPowerGroups ? kPaths[group] : "";
}

std::vector<int> powerLimitDecision(uint32_t product, int portCount, const int microamps[],
                                    uint8_t under[], const std::vector<PowerRecord>& records,
                                    uint64_t now) {
  std::vector<int> blamed;
  const int groups = powerGroupCount(product);
  for (int g = 0; g < groups; g++) {
    if (microamps[g] < 0) continue;
    int milliamps = (microamps[g] + 500) / 1000;
    if (milliamps < powerGroupLimitMa(product, g)) {
      under[g] = 1;
      continue;
    }
    if (under[g]) {
      under[g] = 0;  // one more minute of grace
      continue;
    }
    for (const PowerRecord& r : records) {
      if (r.state == USB_EMPTY || r.port < 1 || r.port > portCount) continue;
      if (powerGroupOf(product, r.port) != g) continue;
      uint32_t seconds = (uint32_t(now) - r.attachTicks) / 100;
      if (seconds >= kBlameFromSeconds && seconds <= kBlameToSeconds) blamed.push_back(r.index);
    }
  }
  return blamed;
}

void setPowerLimitHooksForTest(PowerLimitHooks replacement) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  hooks = std::move(replacement);
}

void resetPowerLimitStateForTest() {
  memset(underLimit, 0, sizeof underLimit);
  std::lock_guard<std::mutex> lock(sampleMutex);
  for (PowerGroupSample& s : samples) s = PowerGroupSample();
}

PowerGroupSample powerGroupSample(int group) {
  std::lock_guard<std::mutex> lock(sampleMutex);
  return group >= 0 && group < kPowerGroups ? samples[group] : PowerGroupSample();
}

int runPowerLimitCheck(uint64_t now) { return runPowerLimitCheckAs(productInfo().hw_project, now); }

int runPowerLimitCheckAs(uint32_t product, uint64_t now) {
  const int groups = powerGroupCount(product);
  if (groups == 0) return 0;
  PowerLimitHooks h = currentHooks();
  int microamps[kPowerGroups] = {-1, -1, -1, -1};
  for (int g = 0; g < groups; g++) microamps[g] = h.readMicroamps ? h.readMicroamps(g) : readSensor(g);
  takeSamples(product, groups, microamps);
  std::vector<PowerRecord> records;
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    const UsbDevice& d = usbDevices[i];
    records.push_back({i, d.state.load(), d.port, d.attachTicks});
  }
  std::vector<int> blamed =
      powerLimitDecision(product, usbPortCount(), microamps, underLimit, records, now);
  for (int index : blamed) switchOffForPower(h, usbDevices[index]);
  Param* features = paramTable().findParam("sw_features");
  if (!blamed.empty() && features != nullptr && (uint32_t(features->getInt()) & kBeepFeature)) {
    if (h.beep) {
      h.beep(1);
    } else {
      gpioDevice().beep(1);
    }
  }
  return int(blamed.size());
}

}  // namespace zeq
