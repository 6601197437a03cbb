#include "snmp/library_log.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(LibraryLog, PerRequestLinesAreNeverPrinted) {
  struct Case {
    const char* line;
    LibraryLine kind;
  } const cases[] = {
      {"Connection from UDP: [192.168.77.1]:40123->[192.168.77.2]:161\n", LibraryLine::kPerRequest},
      {"    -- .1.3.6.1.2.1.1.5.0\n", LibraryLine::kPerRequest},
      {"    -- .1.3.6.1.2.1.1.5.0 [TRUNCATED]\n", LibraryLine::kPerRequest},
      {"send response: Failure in sendto\n", LibraryLine::kMessage},
      {"NET-SNMP version 5.9.3\n", LibraryLine::kMessage},
      {"Connection refused\n", LibraryLine::kMessage},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyLibraryLine(c.line), c.kind) << c.line;
  LibraryLogBudget budget;
  for (int i = 0; i < 1000; i++) EXPECT_FALSE(budget.admit(LibraryLine::kPerRequest, 100 + uint64_t(i)));
  // Dropped lines are not "left out" ones: nothing to count.
  EXPECT_EQ(budget.summary(100 + 6000 * 3), "");
}

TEST(LibraryLog, AMinuteTakesItsBudgetAndCountsTheRest) {
  LibraryLogBudget budget;
  const uint64_t start = 5000;
  int printed = 0;
  for (int i = 0; i < 4002; i++) printed += budget.admit(LibraryLine::kMessage, start + uint64_t(i % 100)) ? 1 : 0;
  EXPECT_EQ(printed, kLibraryLinesPerMinute);
  // Within the minute no count yet.
  EXPECT_EQ(budget.summary(start + 5999), "");
  EXPECT_EQ(budget.summary(start + 6000), "SNMP library: 3982 further messages in the last minute left out\n");
  // Reported once; the new minute has its budget again.
  EXPECT_EQ(budget.summary(start + 6001), "");
  EXPECT_TRUE(budget.admit(LibraryLine::kMessage, start + 6002));
  for (int i = 1; i < kLibraryLinesPerMinute; i++) EXPECT_TRUE(budget.admit(LibraryLine::kMessage, start + 6003));
  EXPECT_FALSE(budget.admit(LibraryLine::kMessage, start + 6004));
  EXPECT_EQ(budget.summary(start + 12000), "SNMP library: 1 further message in the last minute left out\n");
}

}  // namespace
}  // namespace zeq
