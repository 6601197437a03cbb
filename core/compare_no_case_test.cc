#include "core/compare_no_case.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

TEST(CompareNoCase, Table) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int expectedSign;
  } const cases[] = {
      {"Content-Length", "content-length", -1, 0},
      {"GET", "get", 3, 0},
      {"Host: x", "HOST: y", 5, 0},   // only the first n characters count
      {"Host: x", "HOST: y", 7, -1},  // 'x' < 'y'
      {"abc", "abd", -1, -1},
      {"abd", "ABC", -1, 1},
      {"ab", "ab", 10, 0},   // both end before n
      {"ab", "abc", 10, -1},  // a ends first
      {"", "", -1, 0},
      // The folding is by byte value, not by letter: the product's property.
      {"[", ";", 1, 0},
      {"_", "?", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compareNoCase(c.a, c.b, c.n)), c.expectedSign)
        << c.a << " / " << c.b << " n=" << c.n;
  }
}

TEST(CompareNoCase, WholeTextsOfDifferentLengthGiveTheLengthDifference) {
  EXPECT_EQ(compareNoCase("abcdef", "ab", -1), 4);
  EXPECT_EQ(compareNoCase("a", "ABCD", -1), -3);
}

TEST(CompareNoCase, RefusedArguments) {
  EXPECT_EQ(compareNoCase(nullptr, "a", 1), -1);
  EXPECT_EQ(compareNoCase("a", nullptr, 1), -1);
  EXPECT_EQ(compareNoCase("a", "a", 200), -1);
  EXPECT_EQ(compareNoCase("a", "a", 129), -1);
  EXPECT_EQ(compareNoCase("a", "a", 128), 0);
}

TEST(CompareNoCase, HighBytesFoldTheSameWhateverTheCharSignedness) {
  // Taken unsigned, every byte above 'Z' folds by 32: 0xe4 becomes 0xc4
  // and compares above 'A'. Taken signed, it would be negative and below.
  EXPECT_EQ(compareNoCase("\xe4", "\xc4", 1), 0xc4 - 0xa4);
  EXPECT_EQ(compareNoCase("\xe4", "A", 1), 0xc4 - 'A');
  EXPECT_EQ(compareNoCase("a\xe4", "A\xe4", -1), 0);
}

}  // namespace
}  // namespace zeq
