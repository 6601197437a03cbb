// Host-name resolution for the clients of the appliance (time server, mail,
// WebDAV and syslog servers): a literal address is taken as it is; a name is
// looked up through the system resolver when the parameter `dns` is on, with
// the families that `ipv6` allows and the preference that `dns_1st4` sets.
#ifndef ZEQ_CORE_RESOLVE_HOST_H_
#define ZEQ_CORE_RESOLVE_HOST_H_

#include <netdb.h>

#include "core/ip_address.h"

namespace zeq {

// Resolves |host| into |out| (cleared first): non-zero when an address was
// found. A literal that IpAddress::isUsable refuses (a network or broadcast
// form such as 10.0.1.0) is no result with `dns` off; with `dns` on the
// resolver still hands it back.
int resolveHost(IpAddress* out, const char* host);

// The pick among resolver results, in their order: with |ipv6| off only IPv4
// results count and the first one wins. With |ipv6| on and |preferIpv4| on,
// the first IPv4 result wins, or else the last IPv6 one; with |preferIpv4|
// off, the first IPv6 result wins, or else the last IPv4 one. |out| keeps
// what it held when nothing fits.
void pickResolvedAddress(const addrinfo* results, bool ipv6, bool preferIpv4, IpAddress* out);

}  // namespace zeq

#endif  // ZEQ_CORE_RESOLVE_HOST_H_
