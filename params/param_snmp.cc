#include "params/param_snmp.h"

namespace zeq {

namespace {
uint64_t requestTag = 0;
}  // namespace

void setSnmpRequestTag(uint64_t tag) { requestTag = tag; }
uint64_t snmpRequestTag() { return requestTag; }

}  // namespace zeq
