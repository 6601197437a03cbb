#include "params/param_snmp.h"

#include <string.h>

#include "params/param_write.h"
#include "params/ptable.h"

namespace zeq {

namespace {
uint64_t requestTag = 0;
}  // namespace

void setSnmpRequestTag(uint64_t tag) { requestTag = tag; }
uint64_t snmpRequestTag() { return requestTag; }

int snmpCommit(Param& param) {
  ParamTable& table = paramTable();
  if (strcmp(param.name(), "ip_addr") == 0) {
    if (Param* setBy = table.findParam("ip_setby")) setBy->set("snmp");
  }
  // Like every other writer's: saved, and a service-class change rebuilds
  // the services. A restart stays the manager's decision (the action scalar).
  bool saveFailed = false;
  commitWrites(table, &saveFailed);
  return saveFailed ? SNMP_COMMIT_FAILED : SNMP_NO_ERROR;
}

}  // namespace zeq
