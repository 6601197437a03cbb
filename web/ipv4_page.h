// The IPv4 settings page: the address form, which records who set the
// address (`ip_setby` "http" for an address given here, or for leaving
// DHCP) and, for a new address, answers the restart page leading to it;
// and the DHCP client's lease. The lease is the services' state: their
// wiring installs the reader (web/ links no service), and without one the
// page shows no lease.
#ifndef ZEQ_WEB_IPV4_PAGE_H_
#define ZEQ_WEB_IPV4_PAGE_H_

#include <stdint.h>

#include "web/page_context.h"
#include "web/page_result.h"
#include "web/service_status.h"

namespace zeq {

class ResponseWriter;

PageResult ipv4Page(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// DhcpHaveLease, DhcpLease and DhcpGotLease of |lease| at tick |now|, and
// DhcpRenewal (the time left until the renewal) while one is waited for;
// none without a lease.
void setDhcpLeaseVars(PageContext& page, const DhcpLease& lease, uint64_t now);

}  // namespace zeq

#endif  // ZEQ_WEB_IPV4_PAGE_H_
