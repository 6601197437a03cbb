// Password hashes against values computed by an independent DES crypt
// (the scripting language's crypt module, salt "qv", chunks of 8).
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "params/param_string.h"

namespace zeq {
namespace {

struct HashCase {
  const char* text;
  const char* hash;
};

// crypt.crypt(chunk, "qv")[2:] per 8-character chunk, behind "qv".
const HashCase kHashes[] = {
    {"password", "qvgviJREofgek"},
    {"passwor", "qvYk3v4RGKgYA"},
    {"a", "qv7voCmXhQtAY"},
    {"12345678", "qvssicXmnm5EE"},
    {"123456789", "qvssicXmnm5EENXBmlQr5Ahk"},
    {"abcdefghijklmnop", "qvbtRk8AX2R9oxuCYVQ67I3g"},
    {"abcdefghijklmnopq", "qvbtRk8AX2R9oxuCYVQ67I3g65sTWc8cKsE"},
    {"Secret#1", "qv6zfuUpS3fj."},
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "qvSdnFui1DhjoSdnFui1DhjoSdnFui1DhjoSdnFui1Dhjo"},
};

TEST(PasswordHash, MatchesTheIndependentCrypt) {
  for (const HashCase& c : kHashes) {
    int n = static_cast<int>(strlen(c.text));
    EXPECT_EQ(passwordHashLength(n), static_cast<int>(strlen(c.hash))) << c.text;
    char out[64];
    ASSERT_TRUE(hashPassword(c.text, n, out)) << c.text;
    EXPECT_STREQ(out, c.hash) << c.text;
    EXPECT_EQ(newPasswordHash(c.text, n), c.hash) << c.text;
    EXPECT_TRUE(checkPasswordHash(c.text, n, c.hash)) << c.text;
  }
}

TEST(PasswordHash, LimitsAndMismatches) {
  std::string tooLong(33, 'x');
  char out[64];
  EXPECT_FALSE(hashPassword(tooLong.c_str(), 33, out));
  EXPECT_EQ(newPasswordHash(tooLong.c_str(), 33), "");
  EXPECT_EQ(newPasswordHash("", 0), "");
  // Text one chunk too short or too long for the stored hash.
  EXPECT_FALSE(checkPasswordHash("12345678", 8, "qvssicXmnm5EENXBmlQr5Ahk"));
  EXPECT_FALSE(checkPasswordHash("1234567890123456789", 19, "qvssicXmnm5EENXBmlQr5Ahk"));
  EXPECT_FALSE(checkPasswordHash("123456780", 9, "qvssicXmnm5EENXBmlQr5Ahk"));
  EXPECT_FALSE(checkPasswordHash("Password", 8, "qvgviJREofgek"));
  // An empty stored hash matches only the empty text, and back.
  EXPECT_TRUE(checkPasswordHash("", 0, ""));
  EXPECT_FALSE(checkPasswordHash("a", 1, ""));
  EXPECT_FALSE(checkPasswordHash("", 0, "qv7voCmXhQtAY"));
}

}  // namespace
}  // namespace zeq
