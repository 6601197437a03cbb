// The device description page (name, contact, description, language): the
// common form and nothing more.
#ifndef ZEQ_WEB_DESCRIPTION_PAGE_H_
#define ZEQ_WEB_DESCRIPTION_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult descriptionPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_DESCRIPTION_PAGE_H_
