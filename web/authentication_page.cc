#include "web/authentication_page.h"

#include "web/cert_8021x_vars.h"
#include "web/param_form_page.h"

namespace zeq {

const char* const kAuthenticationFields[] = {
    "auth_typ", "auth_name", "auth_pwd", "auth_ano_name", "auth_inner", "auth_opt", "auth_wpa_addon", nullptr,
};

PageResult authenticationPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  // A restart-class change answers the restart wait page instead.
  if (!(stored == PageResult::pageFile())) return stored;
  setCert8021xVars(page);
  return stored;
}

}  // namespace zeq
