#include "snmp/set_request.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "params/param_snmp.h"

namespace zeq {

uint64_t currentRequestTag() {
  netsnmp_agent_session* asp = netsnmp_get_current_agent_session();
  if (asp == nullptr || asp->pdu == nullptr) return 0;
  return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(asp)) << 20) ^
         static_cast<uint64_t>(static_cast<uint32_t>(asp->pdu->reqid)) ^
         (static_cast<uint64_t>(static_cast<uint32_t>(asp->pdu->transid)) << 32);
}

int paramPhaseOfMode(int mode) {
  switch (mode) {
    case MODE_SET_RESERVE1:
      return SNMP_PHASE_RESERVE1;
    case MODE_SET_RESERVE2:
      return SNMP_PHASE_RESERVE2;
    case MODE_SET_ACTION:
      return SNMP_PHASE_ACTION;
    case MODE_SET_COMMIT:
      return SNMP_PHASE_COMMIT;
    case MODE_SET_FREE:
      return SNMP_PHASE_FREE;
    case MODE_SET_UNDO:
      return SNMP_PHASE_UNDO;
    default:
      return -1;
  }
}

}  // namespace zeq
