// The web access page (accounts, passwords, sessions, plain HTTP): the
// common form, then the open sessions of the session table.
#ifndef ZEQ_WEB_HTTP_SECURITY_PAGE_H_
#define ZEQ_WEB_HTTP_SECURITY_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult httpSecurityPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_SECURITY_PAGE_H_
