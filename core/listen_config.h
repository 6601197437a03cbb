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

// The management-VLAN policy (`ipvlan_mgmt`, `ipvlan_mgmt_untag`,
// `ipvlan_mgmt_idx`), for every listener alike. Slot 0 is the untagged
// interface, slot n IP-VLAN n. With `ipvlan_mgmt` off the management
// listeners (the web server) serve the untagged interface alone and the
// services' listeners every slot. With it on, neither serves the untagged
// interface unless `ipvlan_mgmt_untag` is on; the management listeners
// serve the IP-VLAN `ipvlan_mgmt_idx` names (every IP-VLAN when it is 0),
// the services' listeners keep every IP-VLAN. Whether a wanted slot gets a
// listener is buildListenSpec's to say.
enum class ListenerRole { kService, kManagement };
bool listenerWanted(ListenerRole role, int slot);

// The VLAN id of the management IP-VLAN (`ipvlan_mgmt` on, the IP-VLAN
// `ipvlan_mgmt_idx` names on and with an id), or -1.
int managementVlanId();

// SO_BINDTODEVICE of a foreign descriptor (the SNMP library's sockets) to the
// main interface, or to its management VLAN device: the setsockopt result,
// 0 for descriptors <= 0.
int bind_fd_to_device(int fd);

}  // namespace zeq

#endif  // ZEQ_CORE_LISTEN_CONFIG_H_
