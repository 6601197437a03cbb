#include "core/time_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <string.h>

#include <string>

namespace zeq {
namespace {

TEST(FormatUptime, Table) {
  struct Case {
    uint64_t ticks;
    bool seconds;
    const char* text;
  } const cases[] = {
      {0, false, "  0/00/00"},
      {0, true, "  0/00/00.00"},
      {8640000, false, "  1/00/00"},
      {8640000ull + 23 * 360000 + 59 * 6000 + 5999, true, "  1/23/59.59"},
      {6000, false, "  0/00/01"},
      {5999, true, "  0/00/00.59"},
      {1234ull * 8640000, false, "1234/00/00"},  // wider day counts just grow
  };
  for (const Case& c : cases) {
    char out[kTimeTextSize];
    EXPECT_EQ(formatUptime(c.ticks, out, c.seconds), int(strlen(c.text))) << c.ticks;
    EXPECT_STREQ(out, c.text) << c.ticks;
  }
}

class FormatDateTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(FormatDateTime, SetClockAndElapsedForm) {
  struct Case {
    time_t time;
    const char* text;
  } const cases[] = {
      {1767225600 + 3 * 3600 + 4 * 60 + 5, "2026-01-01 03:04:05"},  // 2026-01-01
      {1451606400, "2016-01-01 00:00:00"},  // first year shown as it is
      // Unset clocks: time since 1970, month and day from 0, the hour one
      // less (hour 0 shows as 23 on the same day).
      {0, "0000-00-00 23:00:00"},
      {86400 + 2 * 3600 + 61, "0000-00-01 01:01:01"},
      {1420070400 + 31 * 86400 + 5 * 3600, "0045-01-00 04:00:00"},  // 2015-02-01
  };
  for (const Case& c : cases) {
    char out[kTimeTextSize];
    EXPECT_EQ(formatDateTime(c.time, out), int(strlen(c.text))) << c.time;
    EXPECT_STREQ(out, c.text) << c.time;
  }
}

TEST(MsSinceStart, CountsFromTheLastReset) {
  EXPECT_GE(msSinceStart(1), 0);
  EXPECT_LT(msSinceStart(1), 1000);
  usleep(30 * 1000);
  int64_t elapsed = msSinceStart(0);
  EXPECT_GE(elapsed, 30);
  EXPECT_GE(msSinceStart(0), elapsed);  // monotonic
  EXPECT_LT(msSinceStart(1), elapsed);  // reset starts again
}

}  // namespace
}  // namespace zeq
