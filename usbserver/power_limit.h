// The power-limit check of the products with current sensors: every minute
// each sensor group's current is compared with its limit, and after a
// minute of grace the ports of an overloaded group whose device was plugged
// in shortly before are switched off and marked "fail" (they stay off until
// an administrator sets their power "on" again). A persistent overload
// without a recent attach is only sampled.
#ifndef ZEQ_USBSERVER_POWER_LIMIT_H_
#define ZEQ_USBSERVER_POWER_LIMIT_H_

#include <stdint.h>

#include <functional>
#include <vector>

namespace zeq {

constexpr int kPowerGroups = 4;
// The check's period in ticks.
constexpr uint64_t kPowerCheckTicks = 6000;

// The sensor group feeding port |port| (1..20) on |product|.
int powerGroupOf(uint32_t product, int port);
// How many groups |product| checks (0: no current sensors).
int powerGroupCount(uint32_t product);
// The group's limit in milliamperes.
int powerGroupLimitMa(uint32_t product, int group);
// The sensor file of |group| (under the appliance root).
const char* powerSensorPath(int group);

// What the decision sees of a device record.
struct PowerRecord {
  int index;
  int state;
  int port;
  uint32_t attachTicks;
};

// One check at tick |now|: |microamps| per group (negative: unreadable,
// skipped), |underLimit| per group updated. Returns the indexes of the
// records to switch off.
std::vector<int> powerLimitDecision(uint32_t product, int portCount, const int microamps[],
                                    uint8_t underLimit[], const std::vector<PowerRecord>& records,
                                    uint64_t now);

// What the last check saw of a group, for the hourly system-monitor entry.
struct PowerGroupSample {
  bool read = false;         // the sensor could be read
  int tenthsOfWatt = 0;      // at 12 V
  int portsWithDevices = 0;  // the group's ports with an attached device
};
PowerGroupSample powerGroupSample(int group);

// What the check acts on; empty members mean the real ones.
struct PowerLimitHooks {
  std::function<int(int group)> readMicroamps;  // negative when unreadable
  std::function<int(int portIndex, int colour, int blinkHz)> setPortLed;
  std::function<int(int type)> beep;
};
void setPowerLimitHooksForTest(PowerLimitHooks hooks);

// The server task's periodic run at tick |now|: reads the sensors, decides,
// and switches the blamed ports off. Returns how many ports it switched off.
int runPowerLimitCheck(uint64_t now);
// The same with the sensor groups and limits of |product|.
int runPowerLimitCheckAs(uint32_t product, uint64_t now);

// Tests only: every group back to "not under the limit", as at start.
void resetPowerLimitStateForTest();

}  // namespace zeq

#endif  // ZEQ_USBSERVER_POWER_LIMIT_H_
