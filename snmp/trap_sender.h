// The agent thread's side of the trap queue: the sessions of the trap
// targets and the sending of each queued job to the targets of its form
// (v1 traps to "v1" targets, notifications to "v3" targets), counting what
// each target got in trapTargets() (services/trap_targets.h).
//
// The library hands every trap target it reads from the configuration
// ("trapsink", "trapsess") to the handler registered here instead of its
// own list, so the sessions are ours: the library's own send functions,
// which would give every target both forms, have nothing to send to. Each
// session keeps the target whose line opened it (snmpd_conf.h), so a target
// without a line ("---", or a v3 target left out) shifts no counter.
#ifndef ZEQ_SNMP_TRAP_SENDER_H_
#define ZEQ_SNMP_TRAP_SENDER_H_

#include <stddef.h>

namespace zeq {

struct TrapJob;

// Before the library reads its configuration (agent thread): takes over the
// trap targets' sessions and registers the sender with the trap queue.
void registerTrapSender();

// Sends |job| to the targets of its form (agent thread).
void sendTrapJob(const TrapJob& job);

// The sessions held now.
size_t trapSessionCount();

}  // namespace zeq

#endif  // ZEQ_SNMP_TRAP_SENDER_H_
