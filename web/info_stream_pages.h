// The information pages that answer with a stream task: "/info/threads",
// "/info/filter", "/info/dir", "/info/file", "/info/net" and "/info/dev".
// "/info/dir" and "/info/file" take the fixed path to show from the query.
#ifndef ZEQ_WEB_INFO_STREAM_PAGES_H_
#define ZEQ_WEB_INFO_STREAM_PAGES_H_

#include <string>

#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

// The request's query with its %XX escapes decoded (a '+' stays: paths
// may hold one); "" without a query. A NUL would hide the rest of the
// path: the decoding stops before it.
std::string queryPathOf(const HttpRequest& request);

PageResult threadsInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult filterInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult dirInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult fileInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult netInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// The Wi-Fi manager's status and stations (its own escaped HTML).
PageResult wifiInfoStreamPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult devInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_INFO_STREAM_PAGES_H_
