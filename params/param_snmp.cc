#include "params/param_snmp.h"

#include <string.h>

#include "core/task.h"
#include "params/ptable.h"

namespace zeq {

int snmpCommit(Param& param, bool address) {
  ParamTable& table = paramTable();
  if (address && strcmp(param.name(), "ip_addr") == 0) {
    if (Param* setBy = table.findParam("ip_setby")) setBy->set("snmp");
  }
  int result = table.commitAndSave();
  // A service-class change is applied like every other writer's: the
  // services rebuild from the new values. A restart stays the manager's
  // decision (the action scalar).
  if (result & COMMIT_RECONFIGURE) broadcastMessage(staticTaskMessages[MSG_RECONFIGURE]);
  return SNMP_NO_ERROR;
}

}  // namespace zeq
