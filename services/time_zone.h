// The POSIX time-zone text TZ of the appliance, built from the chosen
// `ntp_tzone` row: its keyword names the standard (and daylight) time, its
// offset text the offset from UTC and, for zones with daylight saving, the
// region whose rule dstRuleTable holds.
#ifndef ZEQ_SERVICES_TIME_ZONE_H_
#define ZEQ_SERVICES_TIME_ZONE_H_

#include <string>

namespace zeq {

struct DstRule {
  const char* region;  // compared without regard to case
  const char* rule;    // POSIX "start,end"
};
extern const DstRule dstRuleTable[37];

// The TZ text of a choice: |keyword| as "CET/CEST (EU)" or "JST", |offsetText|
// as "UTC+1:00 EU" or "UTC+9:00". A name under three letters, which the C
// library would not take, becomes the quoted numeric form ("<+08>").
std::string timeZoneText(const char* keyword, const char* offsetText);

// Sets TZ from the current `ntp_tzone` (removes it when none is chosen) and
// runs tzset(), under the lock that guards the environment.
void buildTimeZone();

}  // namespace zeq

#endif  // ZEQ_SERVICES_TIME_ZONE_H_
