#include "web/page_vars.h"

#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(PageVars, FirstEntryOfANameWinsAndTheAreaGrows) {
  PageVars vars;
  EXPECT_EQ(vars.find("a"), nullptr);
  EXPECT_TRUE(vars.add("a", "first", -1, VarKind::kText));
  EXPECT_TRUE(vars.add("a", "second", -1, VarKind::kMarkup));
  VarKind kind = VarKind::kMarkup;
  EXPECT_STREQ(vars.find("a", &kind), "first");
  EXPECT_EQ(kind, VarKind::kText);
  EXPECT_EQ(vars.capacity(), kPageVarsInitial);
  // A value of several kilobytes with many newlines is kept whole; the area
  // grows to a multiple of 1024 that holds it.
  std::string big;
  for (int i = 0; i < 900; i++) big += "line\n";
  EXPECT_TRUE(vars.add("cert", big.c_str(), -1, VarKind::kText));
  EXPECT_EQ(std::string(vars.find("cert")), big);
  EXPECT_EQ(vars.capacity() % 1024, 0);
  EXPECT_GE(vars.capacity(), vars.used());
  // A length cuts the value; a NUL inside ends it.
  EXPECT_TRUE(vars.add("cut", "abcdef", 3, VarKind::kText));
  EXPECT_STREQ(vars.find("cut"), "abc");
  EXPECT_TRUE(vars.add("nul", "ab\0cd", 5, VarKind::kText));
  EXPECT_STREQ(vars.find("nul"), "ab");
  vars.clear();
  EXPECT_EQ(vars.find("a"), nullptr);
}

TEST(PageVars, IndexedNamesAndCounts) {
  PageVars vars;
  vars.add("TQAB_devs_1", "one", -1, VarKind::kText);
  vars.add("TQAB_devs_12", "twelve", -1, VarKind::kText);
  vars.add("TQAB_devs_x", "x", -1, VarKind::kText);
  vars.add("list#", "7", -1, VarKind::kText);
  vars.add("listing#", "9", -1, VarKind::kText);
  EXPECT_STREQ(vars.findIndexed("TQAB_devs_", 12), "twelve");
  EXPECT_STREQ(vars.findIndexed("TQAB_devs_", 1), "one");
  EXPECT_EQ(vars.findIndexed("TQAB_devs_", 2), nullptr);
  EXPECT_EQ(vars.count("list"), 7);
  EXPECT_EQ(vars.count("listing"), 9);
  EXPECT_EQ(vars.count("lis"), -1);
}

}  // namespace
}  // namespace zeq
