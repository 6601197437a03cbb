#include "core/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zeq {
namespace {

TEST(Utf8, WellFormedAndBrokenSequences) {
  struct Case {
    std::string text;
    bool valid;
  } const cases[] = {
      {"", true},
      {"plain ASCII ~", true},
      {"Grüße, 日本", true},
      {"\xf0\x9f\x98\x80", true},             // U+1F600, four bytes
      {"\xc2\x80", true},                     // U+0080, the first two-byte character
      {"\xef\xbf\xbf", true},                 // U+FFFF
      {"\xf4\x8f\xbf\xbf", true},             // U+10FFFF, the last character
      {"\xed\x9f\xbf", true},                 // U+D7FF, just below the surrogates
      {"AB\xff\xfe", false},                  // the bytes a manager sent as a name
      {"\x80", false},                        // a lone continuation byte
      {"\xc3", false},                        // cut off at the end
      {"\xe6\x97", false},                    // cut off after two of three
      {"\xc3(", false},                       // continuation byte missing
      {"\xc0\xaf", false},                    // overlong '/'
      {"\xc1\xbf", false},                    // overlong U+007F
      {"\xe0\x9f\xbf", false},                // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", false},            // overlong U+FFFF
      {"\xed\xa0\x80", false},                // U+D800, a surrogate half
      {"\xed\xbf\xbf", false},                // U+DFFF
      {"\xf4\x90\x80\x80", false},            // U+110000, beyond the range
      {"\xf5\x80\x80\x80", false},            // lead byte f5
      {"ok\xe2\x82\xac\xe2\x82", false},      // a good euro sign, then a cut one
      {std::string("a\0b", 3), true},         // NUL is ASCII; refusing it is the caller's rule
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

// Every two-byte sequence is judged as the code point it would encode.
TEST(Utf8, EveryTwoByteSequence) {
  for (int a = 0; a < 256; a++) {
    for (int b = 0; b < 256; b++) {
      std::string text{char(a), char(b)};
      bool expected;
      if (a < 0x80) {
        expected = b < 0x80;  // ASCII, then ASCII or a lone byte of a sequence
      } else {
        expected = a >= 0xc2 && a <= 0xdf && b >= 0x80 && b <= 0xbf;
      }
      ASSERT_EQ(isValidUtf8(text), expected) << std::hex << a << " " << b;
    }
  }
}

// A second reading of the rules, by code point arithmetic rather than by
// byte ranges, for the bounded comparisons below.
bool decodesStrictly(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      i++;
      continue;
    }
    size_t length = (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    unsigned long point = lead & (0x7f >> length);
    for (size_t k = 1; k < length; k++) {
      unsigned c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      point = (point << 6) | (c & 0x3f);
    }
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// Every text of three bytes, and random texts of up to eight bytes drawn
// mostly from the bytes that start or continue sequences.
TEST(Utf8, AgreesWithCodePointArithmetic) {
  std::string text(3, '\0');
  for (unsigned v = 0; v < (1u << 24); v++) {
    text[0] = char(v >> 16);
    text[1] = char(v >> 8);
    text[2] = char(v);
    ASSERT_EQ(isValidUtf8(text), decodesStrictly(text)) << std::hex << v;
  }
  std::mt19937 random(30);
  for (int n = 0; n < 500000; n++) {
    std::string sample(1 + random() % 8, '\0');
    for (char& c : sample) c = char(random() % 4 == 0 ? random() % 256 : 0x80 + random() % 0x78);
    ASSERT_EQ(isValidUtf8(sample), decodesStrictly(sample)) << testing::PrintToString(sample);
  }
}

}  // namespace
}  // namespace zeq
