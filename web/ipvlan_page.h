// The IP-VLAN settings page: the port VLANs' form; after a store the main
// interface's VLAN devices are set up again (on products with IP-VLANs),
// and the IPv6 listing shows their addresses (when IPv6 is on).
#ifndef ZEQ_WEB_IPVLAN_PAGE_H_
#define ZEQ_WEB_IPVLAN_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult ipvlanPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_IPVLAN_PAGE_H_
