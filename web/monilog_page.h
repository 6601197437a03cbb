// The monitor log page "/txt/monilog": the logs as an HTML stream, or with
// "action=cleanup" posted every monitor file deleted and a new one begun.
#ifndef ZEQ_WEB_MONILOG_PAGE_H_
#define ZEQ_WEB_MONILOG_PAGE_H_

#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

PageResult MoniLog(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_MONILOG_PAGE_H_
