// One trap as the notification task selects it: plain data copied out of an
// event slot under the ring lock (or the restart notice), so the slot can be
// reused at once. The outlet turns it into the trap forms the targets ask
// for (v1 trap, v3 notification) and queues them for the SNMP agent's
// thread, the only one that talks to the SNMP library.
#ifndef ZEQ_SERVICES_NOTIFY_TRAP_H_
#define ZEQ_SERVICES_NOTIFY_TRAP_H_

#include <stdint.h>

#include "services/event_ring.h"

namespace zeq {

// Trap objects under the private MIB's enterprise subtree .2.51: .1 event
// code, .2 value, .3 text, .4/.6/.8 the slot's text1..text3.
constexpr int kTrapEventSubtree = 51;

struct NotifyTrap {
  enum Kind : uint8_t { kEvent, kRestart };
  Kind kind = kEvent;
  // kRestart: warm start (the start script's KickOff count above 0), and
  // `life`, the v1 trap's specific number.
  bool warm = false;
  int32_t life = 0;
  // kEvent.
  uint32_t bit = 0;
  int32_t code = 0;
  int32_t value = 0;
  bool withTexts = false;  // .4/.6/.8 are sent
  char text[32 + kEventLongTextSize] = {};
  char text1[kEventTextSize] = {};
  char text2[kEventTextSize] = {};
  char text3[kEventTextSize] = {};
};

// The trap code of an event bit (1 for a bit without a trap of its own).
int32_t trapEventCode(uint32_t bit);

// The job of one recorded event.
NotifyTrap eventTrapOf(const NotifyEvent& event);

// The job of the restart notice.
NotifyTrap restartTrapOf(bool warm, int32_t life);

// Where the notification task puts its traps: the SNMP agent's queue in the
// daemon, a recording fake in tests.
class TrapOutlet {
 public:
  virtual ~TrapOutlet() = default;
  // Whether the agent's configuration has a trap target now (read afresh on
  // every call: targets change at run time).
  virtual bool targetsConfigured() = 0;
  virtual void queue(const NotifyTrap& job) = 0;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_NOTIFY_TRAP_H_
