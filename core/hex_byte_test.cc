#include "core/hex_byte.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(HexByte, DigitsAndPairs) {
  struct Case {
    char high, low;
    int value;
  } const cases[] = {
      {'0', '0', 0x00}, {'f', 'f', 0xff}, {'F', 'F', 0xff}, {'a', 'B', 0xab},
      {'7', 'e', 0x7e}, {'9', '1', 0x91},
      {'g', '1', 0x01},  // a byte that is no digit counts as 0
      {'1', ' ', 0x10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexByte(c.high, c.low), c.value) << c.high << c.low;
  }
  EXPECT_EQ(hexDigitValue('G'), -1);
  EXPECT_EQ(hexDigitValue('\0'), -1);
  EXPECT_EQ(hexDigitValue('/'), -1);  // just below '0'
  EXPECT_EQ(hexDigitValue(':'), -1);  // just above '9'
  EXPECT_EQ(hexDigitValue('`'), -1);  // just below 'a'
  EXPECT_EQ(hexDigitValue('@'), -1);  // just below 'A'
}

TEST(HexByte, HexTextChecksEveryCharacter) {
  EXPECT_TRUE(isHexText("fe800000000000000000000000000001", 32));
  EXPECT_FALSE(isHexText("fe80000000000000000000000000000x", 32));
  EXPECT_FALSE(isHexText("abc", 4));  // the terminator is no digit
  EXPECT_TRUE(isHexText("abc", 3));
  EXPECT_FALSE(isHexText(nullptr, 1));
}

}  // namespace
}  // namespace zeq
