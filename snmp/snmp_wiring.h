// Starts the SNMP agent at start-up and whenever a commit switches SNMP on
// while no agent runs. (Switching both versions off at run time is the
// agent's own business: it closes its listeners and keeps its thread.)
#ifndef ZEQ_SNMP_SNMP_WIRING_H_
#define ZEQ_SNMP_SNMP_WIRING_H_

#include "core/commit_effect.h"

namespace zeq {

// Before the daemon's first thread: reserves MIBS, which the agent empties
// for the SNMP library (see reserveEnvironmentVariable).
void reserveSnmpEnvironment();

// The rows of `snmpv1` and `snmpv3`: a switch-on starts "NET-SNMPD" when no
// agent runs.
void wireSnmpIntoCommits(CommitEffectRegistry& rows);

// The pages' reader of the local engine ID (web/service_status.h).
void wireSnmpStatus();

// After "UsbSrvd": writes "/var/snmpd.conf" and starts "NET-SNMPD" when
// `snmpv1` or `snmpv3` is on. Returns the out flag: 1 when a trap target is
// configured, else 0.
int startSnmpAgent();

}  // namespace zeq

#endif  // ZEQ_SNMP_SNMP_WIRING_H_
