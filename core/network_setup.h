// The network configuration of the main interface as the parameters give it:
// applied once at start-up (address or link-local fallback, gateway, IPv6,
// IP-VLANs), applied again whenever a commit changes one of those
// parameters, and taken down at the orderly stop.
#ifndef ZEQ_CORE_NETWORK_SETUP_H_
#define ZEQ_CORE_NETWORK_SETUP_H_

#include "core/commit_effect.h"

namespace zeq {

class NetInterface;

// Start-up: brings |iface| up, writes the resolver file, applies the soft-AP
// address when |softAp|, then the address parameters (a link-local address
// is chosen into `ip_addr` when none is set), IPv6, the input filter and the
// IP-VLANs.
// Returns whether `ip_addr` ended up link-local.
bool setupInterfaceAddress(NetInterface* iface, bool softAp);

// The address part alone: `ip_addr` (or a fresh link-local choice) with its
// prefix, then the link-local route or the gateway of `ip_router`. Starts
// no task. 1 when the kernel took the address.
int applyAddressParameters(NetInterface* iface);

// IPv6 of |iface| as `ipv6`, `ipv6_auto`, `ipv6_addr`, `ipv6_pfxlen` and
// `ipv6_router` say; a static address or route applied before and now
// replaced is removed first.
int applyIpv6Parameters(NetInterface* iface);

// The effect of a committed change of parameter |name| on |iface|: the
// address parameters, the IPv6 parameters and the IP-VLAN families are
// applied again; other names do nothing. True when |name| was one of them.
// The parameter commit calls it once the start-up configuration is in
// place, so the start-up's own commit of the loaded file does not touch the
// network.
bool applyNetworkChange(NetInterface* iface, const char* name);
// Registers applyNetworkChange of |iface| for the parameters it applies.
void registerNetworkCommitEffects(CommitEffectRegistry& rows, NetInterface* iface);

// From now on a committed IPv4 address, prefix or router waits for the
// restart instead of being applied: a page that answers a restart for a new
// address calls it before its commit, since the answer goes out from the
// old address, which the new one would take away mid-answer.
void holdAddressUntilRestart();

// The input filter belongs to the network services; they install its two
// steps here at start-up. Unset steps do nothing.
struct InputFilterHooks {
  int (*apply)() = nullptr;  // after IPv6, before the IP-VLANs of start-up
  int (*flush)() = nullptr;  // at the orderly stop
};
void setInputFilterHooks(const InputFilterHooks& hooks);
InputFilterHooks inputFilterHooks();
// The orderly stop's flush of the filter: 0 when none is installed or it failed.
int flushInputFilter();

// Orderly stop: unless |keepInterface| (a product powering off keeps its
// link) the address becomes 0.0.0.0, the interface goes down and IPv6 is
// switched off; the IP-VLANs are removed on products that have them.
void takeDownNetwork(NetInterface* iface, bool keepInterface);

}  // namespace zeq

#endif  // ZEQ_CORE_NETWORK_SETUP_H_
