// The vocabulary of device events shared by every producer (core, parameter
// store, USB server) and the network services that act on them: the event
// bits of the event ring and the "Notify" task, and the codes of the alarm
// relay. It sits in the core so that producers name their events without
// depending on the services.
#ifndef ZEQ_CORE_EVENT_CODES_H_
#define ZEQ_CORE_EVENT_CODES_H_

#include <stdint.h>

namespace zeq {

// Event bits: recordEvent stores exactly one of them, postNotify carries it.
enum : uint32_t {
  NOTIFY_USB_CONNECTED = 0x100,     // a client opened a device; value: port
  NOTIFY_USB_DISCONNECTED = 0x200,  // a client released it; value: port
  NOTIFY_USB_ATTACHED = 0x400,      // plugged in; value: port
  NOTIFY_USB_DETACHED = 0x800,      // unplugged; value: port
  NOTIFY_PORT_POWER_CUT = 0x1000,   // port switched off for over-current
  NOTIFY_STATUS_MAIL = 0x10000,
  NOTIFY_RESTART = 0x20000,
  NOTIFY_POLL_MAILBOX = 0x80000,
  NOTIFY_POWER_SUPPLY = 0x200000,  // value bit 0: supply 1 on, bit 1: supply 2 on
  NOTIFY_SD_INSERTED = 0x400000,
  NOTIFY_SD_REMOVED = 0x800000,
  NOTIFY_SD_MISSING = 0x1000000,
  NOTIFY_SD_UNUSABLE = 0x2000000,
  NOTIFY_SD_WRITE_PROTECTED = 0x4000000,
  NOTIFY_NETWORK_LINK = 0x8000000,
  NOTIFY_MONITOR_FILE = 0x10000000,
  NOTIFY_OVERHEAT = 0x20000000,
  NOTIFY_PARAM_BACKUP = 0x40000000,  // value: descriptor of the backup copy
};

// Relay event codes.
enum : uint32_t {
  RELAY_RESTART = 0x1,
  RELAY_NET_DOWN = 0x2,
  RELAY_NET_UP = 0x4,
  RELAY_POWER1_ON = 0x10,
  RELAY_POWER2_ON = 0x20,
  RELAY_POWER1_OFF = 0x40,
  RELAY_POWER2_OFF = 0x80,
  RELAY_SD_IN = 0x100,
  RELAY_SD_OUT = 0x200,
  RELAY_SD_ERROR = 0x400,
  RELAY_USB1_CONNECTED = 0x1000,
  RELAY_USB1_DISCONNECTED = 0x2000,
  RELAY_USB1_ACTIVATED = 0x4000,
  RELAY_USB1_DEACTIVATED = 0x8000,
  RELAY_USB2_CONNECTED = 0x10000,
  RELAY_USB2_DISCONNECTED = 0x20000,
  RELAY_USB2_ACTIVATED = 0x40000,
  RELAY_USB2_DEACTIVATED = 0x80000,
};

// The relay code of a USB event on |port| (1-based): port 1 has its own,
// every other port shares the second set.
constexpr uint32_t relayUsbCode(uint32_t port1Code, int port) {
  return port == 1 ? port1Code : port1Code << 4;
}

// The relay code of a power-input change: input bit |bit| (0 = supply 1) now
// |set|.
constexpr uint32_t relayPowerCode(int bit, bool set) {
  if (bit == 0) return set ? RELAY_POWER1_OFF : RELAY_POWER1_ON;
  return set ? RELAY_POWER2_OFF : RELAY_POWER2_ON;
}

}  // namespace zeq

#endif  // ZEQ_CORE_EVENT_CODES_H_
