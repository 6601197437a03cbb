#include "core/random_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

namespace zeq {
namespace {

bool isAlphabet(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

TEST(RandomText, FillsExactlyCountCharactersOfTheAlphabet) {
  for (int count : {0, 1, 16, 63, 64, 65, 500}) {
    std::string buffer(size_t(count) + 8, '#');
    ASSERT_EQ(randomText(buffer.data(), count), 1);
    for (int i = 0; i < count; i++) EXPECT_TRUE(isAlphabet(buffer[size_t(i)])) << buffer[size_t(i)];
    // No terminator and nothing else beyond the count.
    EXPECT_EQ(buffer.substr(size_t(count)), std::string(8, '#')) << count;
  }
}

TEST(RandomText, EveryCharacterIsAboutEquallyLikely) {
  // 62 * 1000 draws: each character is expected 1000 times. Modulo bias of
  // bytes (256 % 62 = 8) would lift '0'..'7' by a quarter; a bad source
  // would miss characters. The bounds are many standard deviations wide.
  constexpr int kDraws = 62 * 1000;
  std::string text(kDraws, '\0');
  ASSERT_EQ(randomText(text.data(), kDraws), 1);
  std::map<char, int> counts;
  for (char c : text) counts[c]++;
  EXPECT_EQ(counts.size(), 62u);
  int low = 0, high = 0;
  for (const auto& [c, n] : counts) {
    EXPECT_GT(n, 850) << c;
    EXPECT_LT(n, 1150) << c;
    if (c >= '0' && c <= '7') low += n; else high += n;
  }
  // '0'..'7' against the other 54: equal rates within a few per cent.
  double ratio = (double(low) / 8) / (double(high) / 54);
  EXPECT_GT(ratio, 0.94);
  EXPECT_LT(ratio, 1.06);
}

TEST(RandomText, TanStartsFixedAndIsReplacedByDrawnOnes) {
  EXPECT_STREQ(currentTan(), "ZtPmw");
  ASSERT_EQ(makeTan(), 1);
  std::string first = currentTan();
  EXPECT_EQ(first.size(), size_t(kTanLength));
  for (char c : first) EXPECT_TRUE(isAlphabet(c));
  ASSERT_EQ(makeTan(), 1);
  EXPECT_NE(first, currentTan());  // 62^16 possibilities: equal only by a broken source

  char own[kTanLength + 4];
  memset(own, '#', sizeof own);
  std::string before = currentTan();
  ASSERT_EQ(makeTan(own), 1);
  EXPECT_EQ(strlen(own), size_t(kTanLength));
  EXPECT_EQ(own[kTanLength + 1], '#');
  EXPECT_EQ(before, currentTan());  // a given destination leaves the TAN alone
}

TEST(RandomText, DrawsDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; i++) {
    char key[24];
    ASSERT_EQ(randomText(key, 24), 1);
    EXPECT_TRUE(seen.insert(std::string(key, 24)).second);
  }
}

}  // namespace
}  // namespace zeq
