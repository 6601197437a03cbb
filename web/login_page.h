// The login and logout pages. "/index.html" checks the submitted name and
// password against the three accounts (administrator, USB manager, user),
// opens a session and hands its key to the browser in the "SessKey" cookie;
// "/exit.html" ends the session of the request's cookie.
#ifndef ZEQ_WEB_LOGIN_PAGE_H_
#define ZEQ_WEB_LOGIN_PAGE_H_

#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

PageResult loginPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult logoutPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// True when |given| equals |expected|, compared in a time that does not
// depend on where they differ.
bool samePassword(const char* given, const char* expected);

}  // namespace zeq

#endif  // ZEQ_WEB_LOGIN_PAGE_H_
