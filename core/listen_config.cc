#include "core/listen_config.h"

#include <string.h>
#include <sys/socket.h>

#include <string>

#include "core/net_interface.h"
#include "core/settings.h"

namespace zeq {

bool buildListenSpec(NetInterface* iface, int slot, int port, ListenSpec* out) {
  if (port <= 0 || iface == nullptr || slot < 0) return false;
  Settings& s = settings();
  ListenSpec spec;
  spec.iface = iface;
  spec.port = port;
  int maxseg = s.getInt("tcp_maxseg", 0);
  spec.maxseg = maxseg > 0 ? maxseg : 0;
  if (slot == 0) {
    spec.family = s.isTrue("ipv6") ? AF_INET6 : AF_INET;
    *out = spec;
    return true;
  }
  const std::string index = std::to_string(slot);
  const std::string on = "ipvlan_on_" + index;
  const std::string id = "ipvlan_id_" + index;
  const std::string addr = "ipvlan_addr_" + index;
  if (!s.exists(on.c_str()) || !s.exists(id.c_str()) || !s.exists(addr.c_str()) ||
      !s.isTrue(on.c_str())) {
    return false;
  }
  spec.vlan = s.getInt(id.c_str(), -1);
  if (spec.vlan < 0) return false;
  IpAddress address;
  if (!address.fromText(s.text(addr.c_str()).c_str())) return false;
  if (address.isIpv6()) {
    if (!s.isTrue("ipv6")) return false;
    // The VLAN's IPv6 address may still be tentative when the listener
    // opens; the device binding alone keeps the socket on its VLAN.
    spec.family = AF_INET6;
  } else {
    if (!address.isSet()) return false;
    spec.family = AF_INET;
    spec.address.assign(address);
  }
  *out = spec;
  return true;
}

bool listenerWanted(ListenerRole role, int slot) {
  Settings& s = settings();
  const bool management = s.isTrue("ipvlan_mgmt");
  if (slot == 0) return !management || s.isTrue("ipvlan_mgmt_untag");
  if (role == ListenerRole::kService) return true;
  if (!management) return false;
  const int only = s.getInt("ipvlan_mgmt_idx", 0);
  return only == 0 || only == slot;
}

int managementVlanId() {
  Settings& s = settings();
  if (!s.isTrue("ipvlan_mgmt")) return -1;
  int index = s.getInt("ipvlan_mgmt_idx", 0);
  if (index < 1 || index > kAddressSlots) return -1;
  const std::string n = std::to_string(index);
  const std::string on = "ipvlan_on_" + n;
  const std::string id = "ipvlan_id_" + n;
  if (!s.isTrue(on.c_str()) || !s.exists(id.c_str())) return -1;
  return s.getInt(id.c_str(), -1);
}

int bind_fd_to_device(int fd) {
  if (fd <= 0) return 0;
  if (mainInterface == nullptr) return -1;
  char name[kDeviceNameSize];
  int id = managementVlanId();
  mainInterface->deviceName(name, id > 0 ? id : -1, -1);
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, socklen_t(strlen(name) + 1));
}

}  // namespace zeq
