#include "snmp/snmp_wiring.h"

#include "snmp/snmp_agent_task.h"

namespace zeq {

void wireSnmpIntoCommits(CommitEffectRegistry& rows) {
  for (const char* name : {"snmpv1", "snmpv3"}) {
    rows.add({name, CommitMatch::kName, [](const char* changed, Settings& values) {
                if (values.isTrue(changed)) startSnmpAgentTask(nullptr);
              }});
  }
}

int startSnmpAgent() {
  int outFlag = 0;
  startSnmpAgentTask(&outFlag);
  return outFlag;
}

}  // namespace zeq
