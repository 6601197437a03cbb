#include "web/http_date.h"

#include <stdio.h>

namespace zeq {

int formatHttpDate(time_t when, char* out) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (when == 0) when = time(nullptr);
  struct tm t;
  if (gmtime_r(&when, &t) == nullptr) {
    out[0] = '\0';
    return 0;
  }
  return snprintf(out, kHttpDateSize, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7],
                  t.tm_mday, kMonths[t.tm_mon % 12], (t.tm_year + 1900) % 10000, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

}  // namespace zeq
