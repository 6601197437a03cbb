#include "web/time_page.h"

#include <stdlib.h>
#include <time.h>

#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

// Runs in the time zone |tz|, the process's own restored afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* saved = getenv("TZ");
    if (saved != nullptr) saved_ = saved;
    hadZone_ = saved != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadZone_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadZone_ = false;
};

TEST(TimePage, TheTypedTimeIsWallClockTimeOfTheZone) {
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* text;
    bool parses;
    time_t seconds;
  } cases[] = {
      {"2024-07-01 12:00:00", true, 1719828000},  // summer: 10:00 UTC
      {"2024-01-15 12:00:00", true, 1705316400},  // winter: 11:00 UTC
      {"2024-10-27 01:30:00", true, 1729985400},
      {"2024-07-01 12:00:00 ", true, 1719828000},
      {"2024-03-31 02:30:00", false, 0},  // the hour summer time skips
      {"2024-02-30 12:00:00", false, 0},
      {"2024-07-01", false, 0},
      {"2024-07-01 12:00:00x", false, 0},
      {"tomorrow", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    struct tm local = {};
    time_t seconds = 0;
    EXPECT_EQ(parseLocalTime(c.text, &local, &seconds), c.parses) << c.text;
    if (c.parses) EXPECT_EQ(seconds, c.seconds) << c.text;
  }
  struct tm local = {};
  time_t seconds = 0;
  EXPECT_FALSE(parseLocalTime(nullptr, &local, &seconds));
  ASSERT_TRUE(parseLocalTime("2024-07-01 12:00:00", &local, &seconds));
  EXPECT_EQ(local.tm_hour, 12);  // what the board's clock is given
  EXPECT_EQ(local.tm_isdst, 1);
}

}  // namespace
}  // namespace zeq
