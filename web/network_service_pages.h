// "/network/bonjour.html" and "/network/servers.html": the settings of the
// mDNS responder, the WebDAV client and the syslog-ng client, each with
// what the service shows of itself now (the name it answers to, its state
// and times).
#ifndef ZEQ_WEB_NETWORK_SERVICE_PAGES_H_
#define ZEQ_WEB_NETWORK_SERVICE_PAGES_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// The text of the WebDAV client's authentication method |index|, "" for
// none.
const char* webDavMethodText(int index);

PageResult bonjourPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult serversPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_NETWORK_SERVICE_PAGES_H_
