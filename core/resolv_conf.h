// The generated "/etc/resolv.conf": the name servers and search domain of the
// parameters `dns`, `dns_domain`, `dns_primary`, `dns_secondary`, with the
// router `ip_router` as the fallback server. Written after the address
// configuration and again on every reconfiguration.
#ifndef ZEQ_CORE_RESOLV_CONF_H_
#define ZEQ_CORE_RESOLV_CONF_H_

#include <string>

namespace zeq {

// The file's content for the current parameters.
std::string resolvConfText();

// Rewrites boardPath("/etc/resolv.conf") in place (it may be the source of a
// bind mount, so it is not replaced by a new file): 1, or 0 when the file
// cannot be created.
int writeResolvConf();

}  // namespace zeq

#endif  // ZEQ_CORE_RESOLV_CONF_H_
