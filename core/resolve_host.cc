#include "core/resolve_host.h"

#include <string.h>
#include <sys/socket.h>

#include "core/settings.h"

namespace zeq {

void pickResolvedAddress(const addrinfo* results, bool ipv6, bool preferIpv4, IpAddress* out) {
  for (const addrinfo* r = results; r != nullptr; r = r->ai_next) {
    if (r->ai_addr == nullptr) continue;
    if (r->ai_family == AF_INET && r->ai_addrlen == sizeof(sockaddr_in)) {
      out->clear();  // no scope id of an earlier IPv6 pick stays behind
      memcpy(out->sockAddr(), r->ai_addr, sizeof(sockaddr_in));
      if (!ipv6 || preferIpv4) return;
    } else if (ipv6 && r->ai_family == AF_INET6 && r->ai_addrlen == sizeof(sockaddr_in6)) {
      out->clear();
      memcpy(out->sockAddr(), r->ai_addr, sizeof(sockaddr_in6));
      if (!preferIpv4) return;
    }
  }
}

int resolveHost(IpAddress* out, const char* host) {
  Settings& s = settings();
  bool preferIpv4 = s.isTrue("dns_1st4");
  bool ipv6 = s.isTrue("ipv6");
  out->clear();
  if (host == nullptr || *host == '\0') return 0;
  if (out->fromText(host) == 1 && out->isUsable()) return 1;
  out->clear();
  if (!s.isTrue("dns")) return 0;

  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = ipv6 ? AF_UNSPEC : AF_INET;
  addrinfo* results = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &results) != 0) return 0;
  pickResolvedAddress(results, ipv6, preferIpv4, out);
  freeaddrinfo(results);
  return out->family() != 0 ? 1 : 0;
}

}  // namespace zeq
