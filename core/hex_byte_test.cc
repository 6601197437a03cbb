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

TEST(HexByte, StrictPairsAndByteTexts) {
  EXPECT_EQ(strictHexByte('a', 'B'), 0xab);
  EXPECT_EQ(strictHexByte('0', '0'), 0);
  EXPECT_EQ(strictHexByte('g', '1'), -1);
  EXPECT_EQ(strictHexByte('1', '\0'), -1);

  struct Case {
    const char* hex;
    std::optional<std::vector<uint8_t>> bytes;
  } const cases[] = {
      {"", std::vector<uint8_t>{}},
      {"00ff7E", std::vector<uint8_t>{0x00, 0xff, 0x7e}},
      {"0", std::nullopt},       // odd count
      {"0g", std::nullopt},      // no digit
      {"00 1", std::nullopt},    // a blank inside
  };
  for (const Case& c : cases) EXPECT_EQ(bytesFromHex(c.hex), c.bytes) << c.hex;

  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexText(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(hexText(bytes, 0), "");
  // What the writer writes, the reader reads back.
  EXPECT_EQ(bytesFromHex(hexText(bytes, sizeof bytes)), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  std::string out = "x";
  appendHexByte(&out, 0x9c);
  EXPECT_EQ(out, "x9c");
}

}  // namespace
}  // namespace zeq
