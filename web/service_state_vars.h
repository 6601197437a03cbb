// The page variables several settings pages show alike of the WebDAV and
// syslog-ng clients (the servers, monitor and backup pages), and the date
// text their times take.
#ifndef ZEQ_WEB_SERVICE_STATE_VARS_H_
#define ZEQ_WEB_SERVICE_STATE_VARS_H_

#include <time.h>

#include <string>

namespace zeq {

class PageContext;

// The local date and time of |when|; "" for 0 (never) or a time that has
// no local form.
std::string dateTimeText(time_t when);

// <prefix>State, <prefix>SAt, <prefix>KoStat, <prefix>KoAt (" &nbsp; "
// and the time), <prefix>OkAt and <prefix>Retry (" &nbsp; (try again in
// some minutes)" while attempts are failing) of the WebDAV client.
void setWebDavStateVars(PageContext& page, const char* prefix);

// SysLogNgMsgs, SysLogNgState and SysLogNgSAt.
void setSyslogStateVars(PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_SERVICE_STATE_VARS_H_
