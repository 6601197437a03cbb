// ListenSpec: where a listening socket binds (family, local address, device,
// port, segment size), as a plain value. The socket layer binds what a spec
// says and reads no configuration; the specs are made from the parameters
// by core/listen_config.h, so every listener of the daemon (USB server, web
// server, SNMP agent, UDP services) follows the parameters in the same way.
#ifndef ZEQ_CORE_LISTEN_SPEC_H_
#define ZEQ_CORE_LISTEN_SPEC_H_

#include <sys/socket.h>

#include "core/ip_address.h"

namespace zeq {

class NetInterface;

struct ListenSpec {
  // AF_INET, or AF_INET6 (a dual-stack socket when the address is unset).
  int family = AF_INET;
  // The local address; unset binds the family's any-address, so the socket
  // takes every address of its device.
  IpAddress address;
  // The interface whose device the socket is bound to, and the VLAN id of
  // the IP-VLAN device on it (-1: the untagged interface itself).
  NetInterface* iface = nullptr;
  int vlan = -1;
  int port = 0;
  // TCP_MAXSEG of a stream listener and of the clients it accepts; 0 leaves
  // the system's choice. Datagram sockets ignore it.
  int maxseg = 0;
  // Connections a stream listener lets wait for their accept; beyond them
  // the system drops new handshakes and clients retry only a second later.
  int backlog = 8;
};

}  // namespace zeq

#endif  // ZEQ_CORE_LISTEN_SPEC_H_
