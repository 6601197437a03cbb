// The notification task's traps in the forms the trap targets ask for, put
// on the SNMP agent's trap queue: for a "v1" target an enterprise-specific
// v1 trap (enterprise .2.51 of the private MIB, specific 51) or, for the
// restart, coldStart/warmStart; for a "v3" target a notification whose
// snmpTrapOID is the event-code object .2.51.1. The agent's sender gives
// each target only its own form, so each target gets each event once.
#ifndef ZEQ_SERVICES_AGENT_TRAP_OUTLET_H_
#define ZEQ_SERVICES_AGENT_TRAP_OUTLET_H_

#include <stdint.h>

#include <vector>

#include "services/notify_trap.h"
#include "services/trap_queue.h"
#include "services/trap_targets.h"

namespace zeq {

// The event trap of |trap| as a v1 trap or as a notification.
TrapJob buildEventTrap(const NotifyTrap& trap, bool asNotification);
// The head of every notification: sysUpTime.0 (TimeTicks), snmpTrapOID.0 =
// |trapOid|, snmpTrapAddress.0 (the appliance's IPv4 address) and
// sysLocation.0 (`sys_descr`, when set).
std::vector<TrapVarbind> buildTrapVarbinds(const std::vector<uint32_t>& trapOid);
// The restart as a v1 trap (generic coldStart/warmStart, specific `life`)
// or as a notification.
TrapJob buildRestartTrap(const NotifyTrap& trap, bool asNotification);

class AgentTrapOutlet : public TrapOutlet {
 public:
  // |targets|: what the agent's configuration published.
  explicit AgentTrapOutlet(const TrapTargets& targets) : targets_(targets) {}

  bool targetsConfigured() override;
  void queue(const NotifyTrap& trap) override;

 private:
  const TrapTargets& targets_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_AGENT_TRAP_OUTLET_H_
