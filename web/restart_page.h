// The restart every page that needs one answers with: a ShutDown task ends
// the daemon 4 s later (long enough for the wait page to go out) and the
// wait page tells the browser when to come back. A form field "cold" asks
// the board to start cold (shutdown type 2), which takes longer. Only a
// posted form restarts; any other request is led to the restart page.
#ifndef ZEQ_WEB_RESTART_PAGE_H_
#define ZEQ_WEB_RESTART_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// Seconds between the answer and the stop.
constexpr int kRestartDelaySeconds = 4;

PageResult restartCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_RESTART_PAGE_H_
