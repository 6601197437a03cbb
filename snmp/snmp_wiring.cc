#include "snmp/snmp_wiring.h"

#include "core/message_catalog.h"
#include "snmp/snmp_agent_task.h"
#include "web/service_status.h"

namespace zeq {

void reserveSnmpEnvironment() { reserveEnvironmentVariable("MIBS", ""); }

void wireSnmpIntoCommits(CommitEffectRegistry& rows) {
  for (const char* name : {"snmpv1", "snmpv3"}) {
    rows.add({name, CommitMatch::kName, [](const char* changed, Settings& values) {
                if (values.isTrue(changed)) startSnmpAgentTask(nullptr);
              }});
  }
}

void wireSnmpStatus() {
  updateServiceStatusReaders([](ServiceStatusReaders& r) { r.snmpEngineId = snmpLocalEngineId; });
}

int startSnmpAgent() {
  int outFlag = 0;
  startSnmpAgentTask(&outFlag);
  return outFlag;
}

}  // namespace zeq
