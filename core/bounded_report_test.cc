#include "core/bounded_report.h"

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(BoundedReport, FirstAtOnceThenOneLinePerPeriodWithTheCount) {
  struct Step {
    uint64_t now;
    bool due;
    int count;  // when due
  } steps[] = {
      {1000, true, 1},   // the first is reported at once
      {1001, false, 0},  // then kept back for the period
      {1500, false, 0},
      {6999, false, 0},
      {7000, true, 4},   // a period later: this one and the three kept
      {7000, false, 0},
      {13000, true, 2},
      {50000, true, 1},  // a quiet spell: the next is reported at once
  };
  BoundedReport report(6000);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    int count = -1;
    EXPECT_EQ(report.note(s.now, &count), s.due);
    if (s.due) {
      EXPECT_EQ(count, s.count);
    }
  }
  EXPECT_EQ(report.kept(), 0);
}

TEST(BoundedReport, AFloodWritesOneLinePerPeriod) {
  BoundedReport report;
  int lines = 0, reported = 0;
  // 100 occurrences a second for ten minutes.
  for (uint64_t now = 0; now < 60000; now++) {
    int count = 0;
    if (report.note(now, &count)) {
      lines++;
      reported += count;
    }
  }
  EXPECT_EQ(lines, 10);
  EXPECT_EQ(reported + report.kept(), 60000);
}

}  // namespace
}  // namespace zeq
