#include "web/network_service_pages.h"

#include "web/param_form_page.h"
#include "web/service_state_vars.h"
#include "web/service_status.h"

namespace zeq {

const char* webDavMethodText(int index) {
  static const char* const kMethods[] = {"Basic/MD5", "Digest/MD5-sess", "Digest/SHA256", "Digest/SHA512"};
  return index >= 0 && index < 4 ? kMethods[index] : "";
}

PageResult bonjourPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  page.setPageVar("CurrName", ServiceStatus::mdnsName().c_str());
  return stored;
}

PageResult serversPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  setWebDavStateVars(page, "WebDav");
  const char* method = webDavMethodText(ServiceStatus::webDav().algorithm);
  if (method[0] != '\0') page.setPageVar("WebDavAlgo", method);
  setSyslogStateVars(page);
  return stored;
}

}  // namespace zeq
