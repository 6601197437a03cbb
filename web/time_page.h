// The time page: the time server's form, and a time typed in ("now") that
// sets the clock: read as wall-clock time of the daemon's time zone, it
// becomes the system time, the time server's "done" mark is cleared and the
// board's clock device is set. TimeSetBy says what set the clock.
#ifndef ZEQ_WEB_TIME_PAGE_H_
#define ZEQ_WEB_TIME_PAGE_H_

#include <time.h>

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult timePage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// "YYYY-MM-DD hh:mm:ss" as local time of the current time zone into |*local|
// and |*seconds|; false for another form, a date that does not exist, or a
// time the zone skips (the hour daylight-saving time begins with).
bool parseLocalTime(const char* text, struct tm* local, time_t* seconds);

}  // namespace zeq

#endif  // ZEQ_WEB_TIME_PAGE_H_
