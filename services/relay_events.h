// The alarm relay: producers switch it directly in their own thread with
// signalRelayEvent, by relay event code, as the relay parameters say
// (`relay_ctrl` "fix", "stat" for status mode, "eve" for event mode). The
// codes that have fired are kept in `relay_eves`, and the time of each
// code's last occurrence in relayEventTimes for the relay page.
#ifndef ZEQ_SERVICES_RELAY_EVENTS_H_
#define ZEQ_SERVICES_RELAY_EVENTS_H_

#include <stdint.h>

namespace zeq {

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

struct RelayEventTime {
  uint32_t code;
  uint32_t time;  // wall-clock seconds, or uptime seconds while the clock is unset
  const char* text;
};

// 18 codes, ended by a row with code 0.
constexpr int kRelayEventCodes = 18;
extern RelayEventTime relayEventTimes[kRelayEventCodes + 1];

// The relay codes of a USB event on |port| (1-based): port 1 has its own,
// every other port shares the second set.
uint32_t relayUsbCode(uint32_t port1Code, int port);
// The relay codes of a power-input change: input bit |bit| (0 = supply 1)
// now |set|.
uint32_t relayPowerCode(int bit, bool set);

// Switches the relay for |code|: the new `relay_eves` bits, or 0 when the
// product has no relay or `relay_ctrl` is "fix".
uint32_t signalRelayEvent(uint32_t code);

// Tests only: replaces the relay switch (null restores the GPIO device's).
void setRelaySwitchForTest(void (*relaySwitch)(bool on));

}  // namespace zeq

#endif  // ZEQ_SERVICES_RELAY_EVENTS_H_
