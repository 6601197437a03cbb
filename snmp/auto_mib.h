// The agent module "zeqAutoMib": registers the private MIB's scalars
// (auto_mib_rows.h) with the SNMP library. Every read calls the parameter's
// getBySnmp, every write phase its setBySnmp (params/param.h), through one
// write wrapper per parameter.
#ifndef ZEQ_SNMP_AUTO_MIB_H_
#define ZEQ_SNMP_AUTO_MIB_H_

#include <stdint.h>

namespace zeq {

// The module initialiser (agent thread, during the agent's start-up).
void init_zeqAutoMib();

// The identity of the SNMP request the agent is processing (0 outside one):
// write methods hand it to setSnmpRequestTag before each setBySnmp.
uint64_t currentRequestTag();

// The parameter classes' set phase (params/param_snmp.h, SNMP_PHASE_*) of
// the library's set mode (MODE_SET_*), -1 for a mode that is no set phase.
// The two numberings are kept apart on purpose: they only happen to agree.
int paramPhaseOfMode(int mode);

}  // namespace zeq

#endif  // ZEQ_SNMP_AUTO_MIB_H_
