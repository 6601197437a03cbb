// The alarm relay: producers switch it directly in their own thread with
// signalRelayEvent, by relay event code, as the relay parameters say
// (`relay_ctrl` "fix", "stat" for status mode, "eve" for event mode). The
// codes that have fired are kept in `relay_eves`, and the time of each
// code's last occurrence in relayEventTimes for the relay page.
#ifndef ZEQ_SERVICES_RELAY_EVENTS_H_
#define ZEQ_SERVICES_RELAY_EVENTS_H_

#include <stdint.h>

#include "core/event_codes.h"

namespace zeq {

struct RelayEventTime {
  uint32_t code;
  uint32_t time;  // wall-clock seconds, or uptime seconds while the clock is unset
  const char* text;
};

// 18 codes, ended by a row with code 0.
constexpr int kRelayEventCodes = 18;
extern RelayEventTime relayEventTimes[kRelayEventCodes + 1];

// Switches the relay for |code|: the new `relay_eves` bits, or 0 when the
// product has no relay or `relay_ctrl` is "fix".
uint32_t signalRelayEvent(uint32_t code);

// Tests only: replaces the relay switch (null restores the GPIO device's).
void setRelaySwitchForTest(void (*relaySwitch)(bool on));

}  // namespace zeq

#endif  // ZEQ_SERVICES_RELAY_EVENTS_H_
