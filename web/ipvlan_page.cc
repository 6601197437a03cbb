#include "web/ipvlan_page.h"

#include "core/net_interface.h"
#include "core/settings.h"
#include "web/ipv6_page.h"
#include "web/param_form_page.h"

namespace zeq {

PageResult ipvlanPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  // Products without IP-VLANs are left alone by the setup itself.
  if (mainInterface != nullptr) mainInterface->setupPortVlans();
  if (settings().isTrue("ipv6")) setIpv6ListVars(page);
  return stored;
}

}  // namespace zeq
