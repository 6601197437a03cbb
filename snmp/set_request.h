// What the write handlers of the private MIB share, the scalars'
// (auto_mib.h) and the tables' (mib_tables.h): the identity of the set
// request being processed and the parameter classes' phase of each of the
// library's set modes.
#ifndef ZEQ_SNMP_SET_REQUEST_H_
#define ZEQ_SNMP_SET_REQUEST_H_

#include <stdint.h>

namespace zeq {

// The identity of the SNMP request the agent is processing (0 outside one):
// write methods hand it to setSnmpRequestTag before each setBySnmp.
uint64_t currentRequestTag();

// The parameter classes' set phase (params/param_snmp.h, SNMP_PHASE_*) of
// the library's set mode (MODE_SET_*), -1 for a mode that is no set phase.
// The two numberings are kept apart on purpose: they only happen to agree.
int paramPhaseOfMode(int mode);

}  // namespace zeq

#endif  // ZEQ_SNMP_SET_REQUEST_H_
