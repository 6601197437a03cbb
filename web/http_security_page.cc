#include "web/http_security_page.h"

#include "web/param_form_page.h"
#include "web/session_table.h"

namespace zeq {

PageResult httpSecurityPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  int admins = 0, users = 0;
  sessionTable().countOpen(&admins, &users);
  page.setPageVarf("AnyOpenSess", "%d", users);
  page.setPageVarf("AdmOpenSess", "%d", admins);
  page.setPageVarf("UsedSess", "%d", admins + users);
  page.setPageVar("AvailSess", "16");
  return stored;
}

}  // namespace zeq
