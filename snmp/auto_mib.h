// The agent module "zeqAutoMib": registers the private MIB's scalars
// (auto_mib_rows.h) with the SNMP library. Every read calls the parameter's
// getBySnmp, every write phase its setBySnmp (params/param.h), through one
// write wrapper per parameter.
#ifndef ZEQ_SNMP_AUTO_MIB_H_
#define ZEQ_SNMP_AUTO_MIB_H_

namespace zeq {

// The module initialiser (agent thread, during the agent's start-up).
void init_zeqAutoMib();

}  // namespace zeq

#endif  // ZEQ_SNMP_AUTO_MIB_H_
