// Shared rules of the SNMP access to parameters: the set phases and error
// statuses of the agent library, the integer-type test and the commit that
// ends a successful set.
#ifndef ZEQ_PARAMS_PARAM_SNMP_H_
#define ZEQ_PARAMS_PARAM_SNMP_H_

#include <stddef.h>
#include <stdint.h>

namespace zeq {

class Param;

enum : int {
  SNMP_PHASE_RESERVE1 = 0,
  SNMP_PHASE_RESERVE2 = 1,
  SNMP_PHASE_ACTION = 2,
  SNMP_PHASE_COMMIT = 3,
  SNMP_PHASE_FREE = 4,
  SNMP_PHASE_UNDO = 5,
};

enum : int {
  SNMP_NO_ERROR = 0,
  SNMP_NO_SUCH_NAME = 2,
  SNMP_NO_ACCESS = 6,
  SNMP_WRONG_TYPE = 7,
  SNMP_WRONG_LENGTH = 8,
  SNMP_WRONG_VALUE = 10,
  SNMP_COMMIT_FAILED = 14,
};

enum : int {
  ASN_TYPE_INTEGER = 2,
  ASN_TYPE_OCTET_STRING = 4,
  ASN_TYPE_IPADDRESS = 0x40,
  ASN_TYPE_UNSIGNED = 0x42,
};

// INTEGER and Unsigned32/Gauge32 both pass (bit 6 cleared against 2).
inline bool snmpIntegerType(int asnType) { return (asnType & ~0x40) == ASN_TYPE_INTEGER; }

// The integer of an SNMP value (host order, as the agent library hands it).
int snmpIntegerValue(const uint8_t* value, size_t length);
// The same, false when the value does not fit an int as the type reads it:
// an Unsigned32 above 2^31-1 is refused, never wrapped onto a negative.
bool snmpIntegerFits(const uint8_t* value, int asnType, size_t length, int* out);

// The set request now being processed (0 = none known): the agent sets it
// before each phase call, so that a parameter written by two variables of one
// request undoes to its value before the request. Agent thread only.
void setSnmpRequestTag(uint64_t tag);
uint64_t snmpRequestTag();

// Phase 3 of every class: commits the global table through the one road of
// every writer (param_write.h: commit, save, reconfigure); a write of
// `ip_addr` first records "snmp" in `ip_setby`. Returns SNMP_NO_ERROR, or
// SNMP_COMMIT_FAILED when the parameter file could not be saved (the values
// are in effect, but the next start would not have them). Defined with the
// road (param_write.cc), which is built on the table that the classes here
// are the parameters of.
int snmpCommit(Param& param);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_SNMP_H_
