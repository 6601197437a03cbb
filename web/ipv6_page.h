// The IPv6 settings page in two halves: the form (stored by the page's own
// allow-list) and the listing of the main interface's IPv6 addresses, those
// of its port VLAN devices and its routes. The start page and the IP-VLAN
// page show the listing only: they never store the IPv6 form, nor a form
// twice.
#ifndef ZEQ_WEB_IPV6_PAGE_H_
#define ZEQ_WEB_IPV6_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// The form, then the listing.
PageResult ipv6Page(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// The listing: A6lstA_i, A6lstP_i, A6lstS_i, A6lstV_i (address, prefix
// length, scope, VLAN id or "") of "/proc/net/if_inet6", "A6lsta_#" the
// interface's own, "A6lstA_#" all of them, and the route variables when
// there is any address. Nothing when the file cannot be read.
void setIpv6ListVars(PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_IPV6_PAGE_H_
