#include "web/description_page.h"

#include "web/param_form_page.h"

namespace zeq {

PageResult descriptionPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  return paramFormPage(request, page, response);
}

}  // namespace zeq
