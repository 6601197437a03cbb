// Port power supervision, the part that runs with the hotplug listener:
// switching a port off for a while and back on when its time has come (the
// main loop drives runPortRepowerTimers), and the per-port device counts
// that the port LEDs follow.
//
// A port whose `tql_ppwr_` is not "on" (an administrator's "off", or "fail"
// after an over-current) is never switched on by a timer; its pending
// re-power is dropped instead.
#ifndef ZEQ_USBSERVER_PORT_POWER_H_
#define ZEQ_USBSERVER_PORT_POWER_H_

#include <stdint.h>

#include <functional>

#include "usbserver/port_numbering.h"

namespace zeq {

// Per port index (0..19): 100 x attached devices + devices in use. The
// hotplug listener and every client task change it, so each change is one
// step under the lock of the counts: a read-modify-write of two threads
// never loses one of them.
//
// The count of |portIndex| now; 0 for other indexes.
int portDeviceCount(int portIndex);
void clearPortDeviceCounts();

// One change of a port's count: the count before and after it.
struct PortCountStep {
  int before = 0;
  int after = 0;
};
// Replaces the count of |portIndex| by |next|(count) and calls |follow|
// with the step, both under the lock of the counts, so that what follows
// the count (the port's LED) sees the steps in the order they were taken.
// |follow| must not change a count. Other indexes change nothing ({0, 0}).
PortCountStep changePortDeviceCount(int portIndex, const std::function<int(int count)>& next,
                                    const std::function<void(const PortCountStep&)>& follow = nullptr);

// Powers port index |portIndex| (0..19; port p is index p - 1) off now and
// schedules it back on |ticks| from now. A second call before the first
// expires replaces the time. Other indexes are ignored.
void schedulePortRepower(int portIndex, uint64_t ticks);

// Drops a pending re-power of |portIndex| (a commit of `tql_ppwr_` to "off"
// or "fail" calls it).
void cancelPortRepower(int portIndex);

// The main loop's turn: switches on every port whose time has passed and
// whose `tql_ppwr_` is "on" (or hidden on this product); clears the time.
void runPortRepowerTimers();

// The pending re-power tick of |portIndex|, 0 for none.
uint64_t portRepowerTime(int portIndex);

// What the timers act on. Empty members mean the real ones: the GPIO
// device's power line, the port's `tql_ppwr_`, nowTicks.
struct PortPowerHooks {
  std::function<int(int line, bool on)> setLine;
  std::function<bool(int portIndex)> powerSettingOn;
  std::function<uint64_t()> now;
};

// Tests only: replaces the hooks (a default-constructed value restores the
// real ones) and clears every pending time.
void setPortPowerHooksForTest(PortPowerHooks hooks);

// True when `tql_ppwr_` of port index |portIndex| is "on" or the product
// hides it.
bool portPowerSettingOn(int portIndex);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_PORT_POWER_H_
