// "/security/authentication.html": the IEEE 802.1X port authentication
// settings through the settings pages' form routine, and the root CA
// certificates the client trusts.
#ifndef ZEQ_WEB_AUTHENTICATION_PAGE_H_
#define ZEQ_WEB_AUTHENTICATION_PAGE_H_

#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

// The parameters the page's form may store.
extern const char* const kAuthenticationFields[];

PageResult authenticationPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_AUTHENTICATION_PAGE_H_
