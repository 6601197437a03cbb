// Ending uses of a port: access notices to a device's owner, the
// deactivation of a port's devices (from the web interface, SNMP, the power
// check and the watchdog) and the periodic watchdog that ends uses whose
// access time-out expired or whose key validity ran out.
//
// Nothing here touches a device's fd: a deactivated record only gets
// resetPending, and its owning client task resets and frees it.
#ifndef ZEQ_USBSERVER_PORT_WATCHDOG_H_
#define ZEQ_USBSERVER_PORT_WATCHDOG_H_

#include <stdint.h>
#include <time.h>

#include <functional>

namespace zeq {

class UsbDevice;
struct EpollHandler;

// Access notice codes.
enum : int {
  ACCESS_PORT_DEACTIVATED = 1,
  ACCESS_POWER_LIMIT = 2,
  ACCESS_KEY_ENDED = 4,
  ACCESS_TIMEOUT_ENDED = 5,
  ACCESS_KEY_ENDS_SOON = 132,
  ACCESS_TIMEOUT_STARTED = 133,
};

constexpr int kAccessNoticeSize = 16 + 8;

// The notice header and the payload {index, port, code, 19, value}.
void encodeAccessNotice(uint8_t out[kAccessNoticeSize], int index, int port, int code,
                        uint32_t value);

// Sends the notice to the record's owner; 0 when it has none.
int sendAccessNotice(UsbDevice& d, int code, uint32_t value);

// Ends every use of port |port|: each device in use is reported released
// and its own owner gets notice |code|; every present record of the port is
// marked for reset. True when the port had a present device.
bool deactivatePortDevices(int port, int code);
// deactivatePortDevices(port, 1) for a port 1..usbPortCount, else false.
bool deactivatePort(int port);

// The timer task's periodic check, on the process clock.
void portAccessWatchdog();
// The same at tick |now| and local time |local|.
void portAccessWatchdogAt(uint64_t now, const struct tm& local);

// Tests only: where notices go instead of the owner's connection (an empty
// function restores the connection).
void setAccessNoticeSinkForTest(
    std::function<void(EpollHandler* owner, const uint8_t* message, int length)> sink);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_PORT_WATCHDOG_H_
