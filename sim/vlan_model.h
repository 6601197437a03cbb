// The simulated board's VLAN devices. This kernel has no 802.1Q, so the
// stand-in for the VLAN ioctl creates a device with the VLAN device's name
// ("eth0.<id>"): a macvlan on the parent, unless the test harness already
// provided one (for example a veth whose other end sits in a namespace of
// its own, which isolates the VLAN's traffic for real). Addresses, routes,
// listeners and isolation per VLAN are then real; only the tagging is not.
#ifndef ZEQ_SIM_VLAN_MODEL_H_
#define ZEQ_SIM_VLAN_MODEL_H_

namespace zeq::sim {

// Creates (or adopts) "<parent>.<id>": 0 on success, -1 with errno.
int addVlanDevice(const char* parent, int id);
// Deletes a device this model created; a provided one is taken down and
// loses its addresses. 0 on success, -1 with errno.
int deleteVlanDevice(const char* device);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_VLAN_MODEL_H_
