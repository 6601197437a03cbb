#include "snmp/trap_sender.h"

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include "core/ticks.h"
#include "core/settings.h"
#include "services/trap_queue.h"
#include "services/trap_targets.h"
#include "snmp/snmpd_conf.h"

namespace zeq {

namespace {

// A session of the library and the trap target (0 for target 1, 1 for
// target 2, -1 unknown) whose line of the configuration opened it.
struct TrapSession {
  netsnmp_session* session;
  int target;
};
std::vector<TrapSession> sessions;

// The library opens the sessions as it reads the trap lines, in their
// order; the writer of the file recorded whose each line is.
int takeTrapSession(int, int, void* argument, void*) {
  auto* args = static_cast<agent_add_trap_args*>(argument);
  sessions.push_back({args->ss, trapLineTarget(sessions.size())});
  args->rc = SNMPERR_SUCCESS;
  return SNMPERR_SUCCESS;
}

// The configuration is read again: the targets come anew.
int dropTrapSessions(int, int, void*, void*) {
  for (const TrapSession& s : sessions) snmp_close(s.session);
  sessions.clear();
  return SNMPERR_SUCCESS;
}

bool takesForm(const netsnmp_session* s, const TrapJob& job) {
  bool v1 = s->version == SNMP_VERSION_1;
  return v1 == (job.kind == TrapJob::Kind::kV1Trap);
}

void addVarbind(netsnmp_pdu* pdu, const TrapVarbind& v) {
  std::vector<oid> name(v.oid.begin(), v.oid.end());
  switch (v.type) {
    case TrapVarbind::Type::kInteger: {
      long n = long(v.number);
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &n, sizeof n);
      break;
    }
    case TrapVarbind::Type::kUnsigned:
    case TrapVarbind::Type::kTimeTicks: {
      u_long n = u_long(v.number) & 0xffffffffu;
      snmp_pdu_add_variable(pdu, name.data(), name.size(),
                            v.type == TrapVarbind::Type::kTimeTicks ? ASN_TIMETICKS : ASN_UNSIGNED, &n, sizeof n);
      break;
    }
    case TrapVarbind::Type::kOctets:
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, v.octets.data(), v.octets.size());
      break;
    case TrapVarbind::Type::kIpAddress:
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_IPADDRESS, v.octets.data(), 4);
      break;
    case TrapVarbind::Type::kObjectId: {
      std::vector<oid> value(v.objectId.begin(), v.objectId.end());
      snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, value.data(), value.size() * sizeof(oid));
      break;
    }
  }
}

netsnmp_pdu* buildPdu(const TrapJob& job) {
  netsnmp_pdu* pdu;
  if (job.kind == TrapJob::Kind::kV1Trap) {
    pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    std::vector<oid> enterprise(job.enterprise.begin(), job.enterprise.end());
    pdu->enterprise = snmp_duplicate_objid(enterprise.data(), enterprise.size());
    pdu->enterprise_length = enterprise.size();
    pdu->trap_type = job.genericTrap;
    pdu->specific_type = job.specificTrap;
    pdu->time = u_long(nowTicks() & 0xffffffffu);
    struct in_addr own = {};
    inet_pton(AF_INET, settings().text("ip_addr").c_str(), &own);
    memcpy(pdu->agent_addr, &own, 4);
  } else {
    pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
  }
  for (const TrapVarbind& v : job.varbinds) addVarbind(pdu, v);
  return pdu;
}

// The library closes every session when it shuts down: forget them.
int forgetTrapSessions(int, int, void*, void*) {
  sessions.clear();
  return SNMPERR_SUCCESS;
}

}  // namespace

void registerTrapSender() {
  // Once per library start: a shutdown clears the library's callbacks, and
  // a callback registered twice would take each session twice.
  struct Hook {
    int major, minor;
    SNMPCallback* fn;
  } hooks[] = {
      {SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_REGISTER_NOTIFICATIONS, takeTrapSession},
      {SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_PRE_READ_CONFIG, dropTrapSessions},
      {SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SHUTDOWN, forgetTrapSessions},
  };
  for (const Hook& h : hooks) {
    snmp_unregister_callback(h.major, h.minor, h.fn, nullptr, 1);
    snmp_register_callback(h.major, h.minor, h.fn, nullptr);
  }
  setTrapSender(sendTrapJob);
}

void sendTrapJob(const TrapJob& job) {
  netsnmp_pdu* pdu = buildPdu(job);
  for (const TrapSession& s : sessions) {
    if (!takesForm(s.session, job)) continue;
    send_trap_to_sess(s.session, pdu);
    trapTargets().countSent(s.target);
  }
  snmp_free_pdu(pdu);
}

size_t trapSessionCount() { return sessions.size(); }

}  // namespace zeq
