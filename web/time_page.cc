#include "web/time_page.h"

#include <ctype.h>
#include <string.h>

#include "core/clock_check.h"
#include "core/message_catalog.h"
#include "core/platform.h"
#include "params/param.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/param_form_page.h"

namespace zeq {

bool parseLocalTime(const char* text, struct tm* local, time_t* seconds) {
  if (text == nullptr) return false;
  struct tm parsed;
  memset(&parsed, 0, sizeof parsed);
  const char* end = strptime(text, "%Y-%m-%d %H:%M:%S", &parsed);
  if (end == nullptr) return false;
  while (isspace(static_cast<unsigned char>(*end))) end++;
  if (*end != '\0') return false;
  // The zone's own rule decides whether daylight-saving time holds: the
  // wall-clock time typed in is what the clock shows afterwards.
  struct tm converted = parsed;
  converted.tm_isdst = -1;
  const time_t t = mktime(&converted);
  if (t == time_t(-1)) return false;
  // mktime moves a day that does not exist (February 30) or a skipped hour
  // on: such a time was not a time of this zone.
  if (converted.tm_year != parsed.tm_year || converted.tm_mon != parsed.tm_mon ||
      converted.tm_mday != parsed.tm_mday || converted.tm_hour != parsed.tm_hour ||
      converted.tm_min != parsed.tm_min || converted.tm_sec != parsed.tm_sec) {
    return false;
  }
  *local = converted;
  *seconds = t;
  return true;
}

PageResult timePage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  struct tm local;
  time_t seconds = 0;
  const char* typed = request.method == METHOD_POST ? page.getFormValue("now") : nullptr;
  if (parseLocalTime(typed, &local, &seconds) && platform().setSystemClock(seconds) == 0) {
    // The clock no longer holds the time server's time.
    ParamTable& table = paramTable();
    writeParamText(table, "ntp_done", "off");
    bool saveFailed = false;
    commitWrites(table, &saveFailed);
    if (saveFailed) page.setPageVar("HeadInfo", getmuText(kSaveFailedText));
    setRtc(local);
  }
  page.setNowVar();
  Param* done = paramTable().findParam("ntp_done");
  const char* setBy = "---";
  if (done != nullptr && done->isTrue()) {
    setBy = "via time server";
  } else if (platform().rtcPresent()) {
    setBy = "via device clock";
  }
  page.setPageVar("TimeSetBy", strcmp(setBy, "---") == 0 ? setBy : getmuText(setBy));
  return stored;
}

}  // namespace zeq
