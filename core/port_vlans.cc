// IP-VLANs: address slot i of the Ethernet interface holds IP-VLAN i + 1,
// configured by the parameters ipvlan_on_, ipvlan_id_, ipvlan_addr_,
// ipvlan_pfxlen_ and ipvlan_router_ with index i + 1. Several IP-VLANs may
// share one VLAN id: the first becomes the VLAN device, the others aliases
// on it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "core/net_interface.h"
#include "core/mutex_lock.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/task.h"

namespace zeq {
namespace {

// Equal values, two unset values included.
bool sameAddress(const IpAddress& a, const IpAddress& b) {
  if (!a.isSet() && !b.isSet()) return a.isIpv6() == b.isIpv6();
  return a.equals(b);
}

std::string indexedName(const char* prefix, int index) {
  return std::string(prefix) + std::to_string(index);
}

// The IPv6 device of a slot's device name: aliases exist only for IPv4.
void baseDevice(char* name) {
  char* colon = strchr(name, ':');
  if (colon != nullptr) *colon = '\0';
}

}  // namespace

int NetInterface::slotCount() const {
  int n = netProduct().usbPorts + 1;
  return n > kAddressSlots ? kAddressSlots : (n < 1 ? 1 : n);
}

int NetInterface::addVlan(int vlanId) {
  if (vlanId < 0 || vlanId > 4096) return 0;
  MutexLock hold(lock_);
  return platform().addVlanDevice(name_, vlanId) == 0 ? 1 : 0;
}

int NetInterface::deleteVlan(const char* device) {
  MutexLock hold(lock_);
  return platform().deleteVlanDevice(device) == 0 ? 1 : 0;
}

int NetInterface::removeVlanSlot(int i) {
  MutexLock hold(vlanLock_);
  return removeVlanSlotLocked(i);
}

int NetInterface::removeVlanSlotLocked(int i) {
  if (i < 0 || i >= slotCount() || slots_[i].prefixLength < 0) return 0;
  AddressSlot& s = slots_[i];
  char device[kDeviceNameSize];
  deviceName(device, s.vlanId, s.aliasIndex);
  down(device);
  if (s.vlanId >= 0 && s.aliasIndex == -1) {
    deleteVlan(device);
    // The aliases went with the device: their slots must be set up again,
    // the first of them re-creating the device.
    for (int j = 0; j < slotCount(); j++) {
      if (j != i && slots_[j].prefixLength >= 0 && slots_[j].vlanId == s.vlanId) {
        slots_[j].prefixLength = -1;
      }
    }
  }
  s.prefixLength = -1;
  return 1;
}

void NetInterface::removeAllVlanSlots() {
  MutexLock hold(vlanLock_);
  for (int i = 0; i < slotCount(); i++) removeVlanSlotLocked(i);
}

int NetInterface::configureVlanSlot(int i, const IpAddress& address, int prefix,
                                    const IpAddress& router, int vlanId) {
  MutexLock hold(vlanLock_);
  return configureVlanSlotLocked(i, address, prefix, router, vlanId);
}

int NetInterface::configureVlanSlotLocked(int i, const IpAddress& address, int prefix,
                                          const IpAddress& router, int vlanId) {
  if (i < 0 || i >= slotCount()) return 0;
  AddressSlot& s = slots_[i];
  if (s.prefixLength >= 0 && s.prefixLength == prefix && s.vlanId == vlanId &&
      sameAddress(s.address, address) && sameAddress(s.router, router)) {
    return 0;
  }
  removeVlanSlotLocked(i);

  // The first used slot of a VLAN is its device; the others take the
  // lowest alias index no other slot of that VLAN holds.
  bool deviceTaken = false;
  bool aliasTaken[100] = {};
  for (int j = 0; j < slotCount(); j++) {
    const AddressSlot& o = slots_[j];
    if (j == i || o.prefixLength < 0 || o.vlanId != vlanId) continue;
    if (o.aliasIndex < 0) deviceTaken = true;
    if (o.aliasIndex >= 0 && o.aliasIndex < 100) aliasTaken[o.aliasIndex] = true;
  }
  int alias = -1;
  if (deviceTaken || vlanId < 0) {
    alias = 0;
    while (alias < 99 && aliasTaken[alias]) alias++;
  }

  s.vlanId = vlanId;
  s.aliasIndex = alias;
  s.address.assign(address);
  s.prefixLength = prefix;
  s.router.assign(router);
  char device[kDeviceNameSize];
  deviceName(device, vlanId, alias);

  bool ok = true;
  const char* failed = nullptr;
  if (vlanId >= 0 && alias == -1) {
    ok = addVlan(vlanId) && up(device);
    if (!ok) failed = "VLAN device";
  }
  if (ok && !address.isIpv6()) {
    ok = setAddress(address, device) && setPrefixLength(prefix, device);
    if (!ok) failed = "address";
    if (ok && router.isSet()) {
      ok = addRoute(0, router.ipv4Word(), 0, device) || errno == EEXIST;
      if (!ok) failed = "route";
    }
  } else if (ok) {
    char device6[kDeviceNameSize];
    snprintf(device6, sizeof device6, "%s", device);
    baseDevice(device6);
    setIpv6Autoconf(settings().isTrue("ipv6_auto"), device6);
    // "::" leaves the device to autoconfiguration alone.
    ok = !address.isSet() || setIpv6Address(true, address, prefix, device6);
    if (!ok) {
      failed = "IPv6 address";
    } else if (router.isSet()) {
      ok = setIpv6Route(true, router, prefix, device6);
      if (!ok) failed = "IPv6 route";
    }
  }
  if (!ok) {
    // Marked unused, so the next setup tries again.
    printf("configureVlanSlot ERROR %s of IP-VLAN %d on %s failed (errno %d)\n", failed, i + 1,
           device, errno);
    s.prefixLength = -1;
    return 0;
  }
  return 1;
}

int NetInterface::setupPortVlans() {
  Settings& st = settings();
  if (!(uint32_t(st.getInt("sw_features", 0)) & 0x20000)) return 0;
  MutexLock hold(vlanLock_);
  bool changed = false;
  const int count = slotCount();
  for (int i = 0; i < count; i++) {
    std::string on = indexedName("ipvlan_on_", i + 1);
    if (!(st.exists(on.c_str()) && st.isTrue(on.c_str()))) {
      if (removeVlanSlotLocked(i)) changed = true;
    }
  }
  // A second pass serves the slots whose VLAN device went away while a
  // later slot was set up.
  for (int pass = 0; pass < 2; pass++) {
    bool again = false;
    for (int i = 0; i < count; i++) {
      std::string on = indexedName("ipvlan_on_", i + 1);
      if (!(st.exists(on.c_str()) && st.isTrue(on.c_str()))) continue;
      std::string addr = indexedName("ipvlan_addr_", i + 1);
      std::string pfx = indexedName("ipvlan_pfxlen_", i + 1);
      std::string router = indexedName("ipvlan_router_", i + 1);
      std::string id = indexedName("ipvlan_id_", i + 1);
      if (!st.exists(addr.c_str()) || !st.exists(pfx.c_str()) || !st.exists(router.c_str()) ||
          !st.exists(id.c_str())) {
        continue;
      }
      IpAddress address;
      address.parse(st.text(addr.c_str()).c_str());
      if (!address.isSet() && !address.isIpv6()) continue;
      int prefix = st.getInt(pfx.c_str(), -1);
      if (prefix < 0) continue;
      IpAddress gateway;
      if (!gateway.fromText(st.text(router.c_str()).c_str())) gateway.initAny(address.isIpv6());
      int before = slots_[i].prefixLength;
      if (configureVlanSlotLocked(i, address, prefix, gateway, st.getInt(id.c_str(), -1))) {
        changed = true;
        if (pass == 0 && before >= 0) again = true;
      }
    }
    if (!again) break;
  }
  hold.unlock();
  if (!changed) return 1;
  TaskMessage message{0, TASK_MSG_RECONFIGURE, 0, 0};
  broadcastMessage(message);
  return 1;
}

}  // namespace zeq
