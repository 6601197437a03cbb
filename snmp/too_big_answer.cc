#include "snmp/too_big_answer.h"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace zeq {

namespace {

using SendFunction = int (*)(netsnmp_session*, netsnmp_pdu*);

std::atomic<uint64_t> answered{0};

SendFunction librarySend() {
  static SendFunction send = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "snmp_send"));
  return send;
}

// The send failed because of the message's size, not the network.
bool failedForSize(const netsnmp_session* session) {
  return session->s_snmp_errno == SNMPERR_TOO_LONG ||
         (session->s_snmp_errno == SNMPERR_BAD_SENDTO && session->s_errno == EMSGSIZE);
}

}  // namespace

bool installTooBigAnswer() { return librarySend() != nullptr; }

uint64_t tooBigAnswers() { return answered.load(); }

}  // namespace zeq

// The library's own send, called by its agent for every response: defined in
// the program, it is the one the agent library binds to.
extern "C" int snmp_send(netsnmp_session* session, netsnmp_pdu* pdu) {
  zeq::SendFunction send = zeq::librarySend();
  if (send == nullptr) return 0;
  int sent = send(session, pdu);
  if (sent != 0 || session == nullptr || pdu == nullptr || pdu->command != SNMP_MSG_RESPONSE) return sent;
  if (!zeq::failedForSize(session)) return sent;
  // The failed send left the PDU to the caller: it is sent again without its
  // variables, and on success the library owns it as on any send.
  pdu->errstat = SNMP_ERR_TOOBIG;
  pdu->errindex = 0;
  snmp_free_varbind(pdu->variables);
  pdu->variables = nullptr;
  session->s_snmp_errno = SNMPERR_SUCCESS;
  session->s_errno = 0;
  sent = send(session, pdu);
  if (sent != 0) zeq::answered++;
  return sent;
}
