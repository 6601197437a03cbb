// Listen specs from the parameters: the one place that decides, from `ipv6`,
// the IP-VLAN rows (`ipvlan_on_`, `ipvlan_id_`, `ipvlan_addr_`) and
// `tcp_maxseg`, which family, address and device a listener of the main
// interface or of an IP-VLAN gets. Every listening task builds its specs
// here and hands them to the socket layer; a configuration change
// (TASK_MSG_RECONFIGURE) is answered by building them again.
#ifndef ZEQ_CORE_LISTEN_CONFIG_H_
#define ZEQ_CORE_LISTEN_CONFIG_H_

#include "core/listen_spec.h"

namespace zeq {

// The spec of a listener on |port| of |iface| itself (|slot| 0: IPv6 dual
// stack when `ipv6` is on, else IPv4, on any address) or of IP-VLAN |slot|
// (the VLAN's device and id; the family of its address; an IPv4 listener
// binds that address, an IPv6 one any address of the VLAN device). True
// with |out| filled; false when the slot gets no listener: a port <= 0, no
// interface, a negative slot, or an IP-VLAN whose rows are missing, that is
// off, whose id is negative, whose address does not parse or is an unset
// IPv4 address (no device is set up for it), or whose address is IPv6
// while `ipv6` is off.
bool buildListenSpec(NetInterface* iface, int slot, int port, ListenSpec* out);

// SO_BINDTODEVICE of a foreign descriptor (the SNMP library's sockets) to the
// main interface, or to its management VLAN device: the setsockopt result,
// 0 for descriptors <= 0.
int bind_fd_to_device(int fd);

}  // namespace zeq

#endif  // ZEQ_CORE_LISTEN_CONFIG_H_
