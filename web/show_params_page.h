// The parameter list page: the template lists the parameters visible to the
// pages itself ("paramsname_", "paramsvalue_"); the handler gives their
// number.
#ifndef ZEQ_WEB_SHOW_PARAMS_PAGE_H_
#define ZEQ_WEB_SHOW_PARAMS_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult showParamsPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_SHOW_PARAMS_PAGE_H_
