// "/network/email.html" and "/device/notify.html": the mail client's and
// the notifications' settings with their counters; "checknow" has the
// mailbox checked at once.
#ifndef ZEQ_WEB_MAIL_PAGES_H_
#define ZEQ_WEB_MAIL_PAGES_H_

#include <stdint.h>

#include <string>

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// Seconds from |nowTicks| (rounded to seconds) to the mailbox check at
// uptime second |nextSeconds|; 0 once it is due.
int64_t secondsUntilMailCheck(int64_t nextSeconds, uint64_t nowTicks);

// |id| as lower-case hexadecimal, two digits a byte.
std::string engineIdText(const std::string& id);

PageResult emailPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult notifyPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_MAIL_PAGES_H_
