#include "core/network_setup.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/ip_address.h"
#include "core/mutex_lock.h"
#include "core/net_interface.h"
#include "core/resolv_conf.h"
#include "core/settings.h"

namespace zeq {
namespace {

constexpr uint32_t kIpVlanFeature = 0x20000;

bool hasIpVlans() { return (uint32_t(settings().getInt("sw_features", 0)) & kIpVlanFeature) != 0; }

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The static IPv6 address and route applied last, so that a changed
// configuration removes them rather than leaving a second address behind.
struct StaticIpv6 {
  bool applied = false;
  IpAddress address;
  int prefix = 0;
  IpAddress router;
};
StaticIpv6 appliedIpv6;
pthread_mutex_t ipv6Mutex = PTHREAD_MUTEX_INITIALIZER;

InputFilterHooks filterHooks;

std::atomic<bool> addressHeld{false};

bool sameIpv6(const IpAddress& a, const IpAddress& b) {
  if (!a.isSet() || !b.isSet()) return a.isSet() == b.isSet();
  return a.equals(b);
}

// Commits in different tasks may reapply the address at once; the gateway
// replacement and the link-local choice must not interleave.
pthread_mutex_t addressMutex = PTHREAD_MUTEX_INITIALIZER;

int applyAddressParametersLocked(NetInterface* iface) {
  Settings& s = settings();
  IpAddress address;
  address.fromText(s.text("ip_addr").c_str());
  if (!address.isSet() || address.isIpv6()) {
    // No address configured: the link-local fallback, remembered as such.
    pickLinkLocalAddress(&address, iface);
    char text[IpAddress::kTextSize];
    address.toText(text);
    s.setText("ip_addr", text);
    s.setText("ip_setby", "zconf");
  }
  int applied = applyAsInterfaceAddress(address, iface, nullptr, false);
  char own[IpAddress::kTextSize];
  address.toText(own);
  if (address.isLinkLocal4()) {
    iface->setLinkLocalRoute();
    printf("### ZeroConf IP:%s setup linklocal configuration ###\n", own);
    return applied;
  }
  IpAddress router;
  router.fromText(s.text("ip_router").c_str());
  if (router.isSet() && !router.isIpv6()) {
    applyAsDefaultGateway(router, iface, true);
    char gate[IpAddress::kTextSize];
    router.toText(gate);
    printf("### Non Zeronf IP:%s setup default Gate:%s ###\n", own, gate);
  } else {
    // No gateway: a default route left from an earlier gateway or from a
    // link-local address must not outlive it.
    iface->dropDefaultRoutes();
  }
  return applied;
}

}  // namespace

int applyAddressParameters(NetInterface* iface) {
  MutexLock hold(addressMutex);
  return applyAddressParametersLocked(iface);
}

int applyIpv6Parameters(NetInterface* iface) {
  Settings& s = settings();
  bool on = s.isTrue("ipv6");
  StaticIpv6 wanted;
  if (on && !s.isTrue("ipv6_auto") && s.exists("ipv6_addr")) {
    wanted.address.fromText(s.text("ipv6_addr").c_str());
    wanted.prefix = s.getInt("ipv6_pfxlen", 64);
    wanted.router.fromText(s.text("ipv6_router").c_str());
    wanted.applied = wanted.address.isSet() || wanted.router.isSet();
  }
  MutexLock hold(ipv6Mutex);
  StaticIpv6& old = appliedIpv6;
  bool same = old.applied == wanted.applied && sameIpv6(old.address, wanted.address) &&
              old.prefix == wanted.prefix && sameIpv6(old.router, wanted.router);
  if (old.applied && !same) {
    if (old.router.isSet() && old.router.isIpv6()) iface->setIpv6Route(false, old.router, old.prefix);
    if (old.address.isSet()) iface->setIpv6Address(false, old.address, old.prefix);
  }
  int result = iface->enableIpv6(on);
  old = wanted;
  return result;
}

bool setupInterfaceAddress(NetInterface* iface, bool softAp) {
  Settings& s = settings();
  iface->up();
  writeResolvConf();
  if (softAp) applyAsInterfaceAddress(kSoftApAddress, iface, "dhcp", true);
  applyAddressParameters(iface);
  applyIpv6Parameters(iface);
  if (filterHooks.apply != nullptr) filterHooks.apply();
  if (hasIpVlans()) iface->setupPortVlans();
  IpAddress address;
  address.fromText(s.text("ip_addr").c_str());
  return address.isLinkLocal4();
}

bool applyNetworkChange(NetInterface* iface, const char* name) {
  if (iface == nullptr || name == nullptr) return false;
  if (strcmp(name, "ip_addr") == 0 || strcmp(name, "ip_pfxlen") == 0 ||
      strcmp(name, "ip_router") == 0) {
    if (addressHeld.load()) return true;
    applyAddressParameters(iface);
    writeResolvConf();  // the router is the resolver's fallback
    return true;
  }
  if (startsWith(name, "ipv6")) {
    applyIpv6Parameters(iface);
    return true;
  }
  if (startsWith(name, "ipvlan_")) {
    if (hasIpVlans()) iface->setupPortVlans();
    return true;
  }
  return false;
}

void registerNetworkCommitEffects(CommitEffectRegistry& rows, NetInterface* iface) {
  CommitEffect apply = [iface](const char* name, Settings&) { applyNetworkChange(iface, name); };
  for (const char* name : {"ip_addr", "ip_pfxlen", "ip_router"}) rows.add({name, CommitMatch::kName, apply});
  rows.add({"ipv6", CommitMatch::kPrefix, apply});
  rows.add({"ipvlan_", CommitMatch::kPrefix, apply});
}

void holdAddressUntilRestart() { addressHeld.store(true); }

void setInputFilterHooks(const InputFilterHooks& hooks) { filterHooks = hooks; }
InputFilterHooks inputFilterHooks() { return filterHooks; }
int flushInputFilter() { return filterHooks.flush != nullptr ? filterHooks.flush() : 0; }

void takeDownNetwork(NetInterface* iface, bool keepInterface) {
  if (!keepInterface) {
    IpAddress none;
    none.initAny(false);
    iface->setAddress(none);
    iface->down();
    iface->enableIpv6(false);
  }
  if (hasIpVlans()) iface->removeAllVlanSlots();
}

}  // namespace zeq
