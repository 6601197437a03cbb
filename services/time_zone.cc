#include "services/time_zone.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/message_catalog.h"
#include "core/settings.h"
#include "params/catalogue.h"

namespace zeq {

const DstRule dstRuleTable[37] = {
    {"New South Wales", "M10.1.0,M3.5.0"}, {"South Australia", "M10.1.0,M3.5.0"},
    {"Tasmania", "M10.1.0,M3.5.0"},        {"Victoria", "M10.1.0,M3.5.0"},
    {"Azer", "M3.5.0,M10.5.0"},            {"Bahamas", "M4.1.0,M10.5.0"},
    {"Brazil", "J309,J56"},                {"Canada", "M4.1.0,M10.5.0"},
    {"Chatham", "M10.1.0,M3.3.0"},         {"Chile", "M10.2.0,M3.2.0"},
    {"Cuba", "M4.1.0,M10.5.0"},            {"Egypt", "M4.5.5,M9.5.4"},
    {"EU", "M3.5.0,M10.5.0"},              {"Falklands", "M9.1.0,M4.3.0"},
    {"Guatemala", "J120,J274"},            {"Haiti", "M4.1.0,M10.5.0"},
    {"Honduras", "M5.1.0,M8.1.1"},         {"Iran", "J81,J265"},
    {"Iraq", "J91,J274"},                  {"Jordan", "M3.5.4,M10.5.5"},
    {"Lebanon", "M3.5.0,M10.5.0"},         {"Lord Howe Island", "M10.5.0,M3.5.0"},
    {"Mexico", "M4.1.0,M10.5.0"},          {"Mongolia", "M3.5.6,M9.5.6"},
    {"Namibia", "M9.1.0,M4.1.0"},          {"Nicaragua", "J120,M10.1.0"},
    {"New Zealand", "M10.1.0,M3.3.0"},     {"Palestine", "J91,M10.3.5"},
    {"Paraguay", "M10.3.0,M3.2.0"},        {"StJohns", "M3.2.0,M11.1.0"},
    {"Syria", "J91,J274"},                 {"TC", "M4.1.0,M10.5.0"},
    {"Thule", "M4.1.0,M10.5.0"},           {"Tunisia", "M3.5.0,M10.5.0"},
    {"Uruguay", "M10.1.0,M3.2.0"},         {"US", "M3.2.0,M11.1.0"},
    {"Zion", "M3.4.5,J259"},
};

namespace {

// A zone name the C library takes: three letters or more as they are, else
// "<+hh[mm]>" of the offset east of UTC.
std::string zoneName(const std::string& name, int hoursEast, int minutes) {
  if (name.size() >= 3) return name;
  char quoted[16];
  if (minutes != 0) {
    snprintf(quoted, sizeof quoted, "<%c%02d%02d>", hoursEast < 0 ? '-' : '+',
             hoursEast < 0 ? -hoursEast : hoursEast, minutes);
  } else {
    snprintf(quoted, sizeof quoted, "<%c%02d>", hoursEast < 0 ? '-' : '+',
             hoursEast < 0 ? -hoursEast : hoursEast);
  }
  return quoted;
}

}  // namespace

std::string timeZoneText(const char* keyword, const char* offsetText) {
  if (keyword == nullptr || *keyword == '\0') return "";
  if (offsetText == nullptr) offsetText = "";
  const char* rule = nullptr;
  if (const char* blank = strchr(offsetText, ' ')) {
    for (const DstRule& row : dstRuleTable) {
      if (strcasecmp(blank + 1, row.region) == 0) {
        rule = row.rule;
        break;
      }
    }
  }
  int hours = 0, minutes = 0;
  sscanf(offsetText, "UTC%d:%d ", &hours, &minutes);
  const int hoursEast = hours;
  hours = -hours;  // POSIX counts west of Greenwich
  std::string first(keyword, strcspn(keyword, " "));
  size_t slash = first.find('/');
  std::string standard = first.substr(0, slash);
  std::string daylight = slash == std::string::npos ? standard : first.substr(slash + 1);
  char offset[8];
  if (minutes != 0) {
    snprintf(offset, sizeof offset, "%d:%02d", hours, minutes);
  } else {
    snprintf(offset, sizeof offset, "%d", hours);
  }
  std::string tz = zoneName(standard, hoursEast, minutes) + offset;
  if (rule != nullptr) {
    // Daylight time is an hour ahead of the standard time.
    tz += zoneName(daylight, hoursEast + 1, minutes) + "," + rule;
  }
  if (tz.size() > 127) tz.resize(127);
  return tz;
}

void buildTimeZone() {
  std::string keyword = settings().text("ntp_tzone");
  const char* offsetText = nullptr;
  for (const ChoiceRow& row : timeZoneChoices()) {
    if (keyword == row.keyword) {
      offsetText = row.extra;
      break;
    }
  }
  std::string tz = timeZoneText(keyword.c_str(), offsetText);
  if (setTimeZoneEnvironment(tz.empty() ? nullptr : tz.c_str()) != 0) {
    printf("setenv(TZ,%s): %m\n", tz.c_str());
    fflush(stdout);
  }
}

}  // namespace zeq
