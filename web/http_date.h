// Dates of HTTP header lines: RFC 1123 in GMT, with the English day and
// month names whatever the process locale.
#ifndef ZEQ_WEB_HTTP_DATE_H_
#define ZEQ_WEB_HTTP_DATE_H_

#include <time.h>

namespace zeq {

// Room of a date text with its terminator.
constexpr int kHttpDateSize = 30;

// "Sun, 06 Nov 1994 08:49:37 GMT" of |when| (0: now) into |out|. Returns
// the length (29).
int formatHttpDate(time_t when, char* out);

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_DATE_H_
