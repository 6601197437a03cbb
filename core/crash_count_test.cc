#include "core/crash_count.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/support_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(CrashCount, StartsAcrossOneBoot) {
  struct Case {
    const char* kickOff;       // null: absent
    bool alivePresent;
    const char* crashesBefore; // null: no file
    int warmStarts;
    bool crashed;
    int crashCount;
    const char* crashesAfter;
  } cases[] = {
      {nullptr, false, nullptr, -1, false, 0, "<missing>"},  // first start of the boot
      {"0", false, nullptr, 0, false, 0, "<missing>"},
      {"3", false, "2", 3, false, 2, "2"},                   // orderly runs keep the count
      {"1", true, nullptr, 1, true, 1, "1"},                 // a run was killed
      {"4", true, "1", 4, true, 2, "2"},
      {"2", true, "garbage", 2, true, 1, "1"},               // unreadable count: 0
      {"x", false, "7\n", 0, false, 7, "7\n"},
  };
  char dirTemplate[] = "/tmp/crash_count_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  std::string crashes = dir + "/crashes", alive = dir + "/alive";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.kickOff ? c.kickOff : "(none)") << " alive:" << c.alivePresent
                                    << " crashes:" << (c.crashesBefore ? c.crashesBefore : "(none)"));
    unlink(crashes.c_str());
    unlink(alive.c_str());
    if (c.alivePresent) std::ofstream(alive) << "1";
    if (c.crashesBefore) std::ofstream(crashes) << c.crashesBefore;

    EXPECT_EQ(warmStartsFrom(c.kickOff), c.warmStarts);
    CrashAccount account = accountCrashes(crashes, alive);
    EXPECT_EQ(account.previousRunCrashed, c.crashed);
    EXPECT_EQ(account.crashCount, c.crashCount);
    EXPECT_EQ(readFile(crashes, "<missing>"), c.crashesAfter);
    // Either way this run is now marked alive.
    EXPECT_EQ(readFile(alive), "1");
  }
  unlink(crashes.c_str());
  unlink(alive.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace zeq
