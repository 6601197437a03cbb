// Password hashes against an independent DES crypt (salt "qv", chunks of 8):
// a fixed table, and random texts hashed by the system's crypt at test time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// The hashes of |texts| by the system's crypt, run by a script over one text
// a line: "qv" followed by the crypt of each 8-character chunk without its
// salt. Python's crypt module
// first, Perl's crypt where Python no longer has it.
std::vector<std::string> oracleHashes(const std::vector<std::string>& texts) {
  char path[] = "/tmp/zeq-hash-oracle-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  std::string input;
  for (const std::string& text : texts) input += text + "\n";
  bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::vector<std::string> hashes;
  const char* const scripts[] = {
      R"(python3 -W ignore -c 'import crypt, sys
for line in sys.stdin:
    t = line[:-1]
    print("qv" + "".join(crypt.crypt(t[i:i + 8], "qv")[2:] for i in range(0, len(t), 8)))')",
      R"(perl -ne 'chomp; my $h = "qv"; for (my $i = 0; $i < length; $i += 8) { $h .= substr(crypt(substr($_, $i, 8), "qv"), 2) } print "$h\n"')",
  };
  for (const char* script : scripts) {
    if (!written) break;
    std::string command = std::string(script) + " < " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) continue;
    hashes.clear();
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      std::string hash(line);
      if (!hash.empty() && hash.back() == '\n') hash.pop_back();
      hashes.push_back(hash);
    }
    if (pclose(pipe) == 0 && hashes.size() == texts.size()) break;
    hashes.clear();
  }
  unlink(path);
  return hashes;
}

TEST(PasswordHash, AgreesWithTheSystemCryptOnRandomTexts) {
  // Every length from 1 to 32, twice, of printable characters including
  // blanks, quotes and backslashes.
  std::mt19937 random(20241212);
  std::uniform_int_distribution<int> printable(0x20, 0x7e);
  std::vector<std::string> texts;
  for (int round = 0; round < 2; round++) {
    for (int length = 1; length <= kMaxHashedLength; length++) {
      std::string text;
      for (int i = 0; i < length; i++) text += static_cast<char>(printable(random));
      texts.push_back(text);
    }
  }
  std::vector<std::string> expected = oracleHashes(texts);
  ASSERT_EQ(expected.size(), texts.size()) << "neither python3 nor perl gave a crypt of every text";
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string& text = texts[i];
    int n = static_cast<int>(text.size());
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(newPasswordHash(text.data(), n), expected[i]);
    EXPECT_EQ(static_cast<int>(expected[i].size()), passwordHashLength(n));
    EXPECT_TRUE(checkPasswordHash(text.data(), n, expected[i].c_str()));
    // One character off in any chunk, or a chunk more or less, fails.
    std::string other = text;
    other[other.size() / 2] = other[other.size() / 2] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(checkPasswordHash(other.data(), n, expected[i].c_str()));
    std::string longer = text + "12345678";
    EXPECT_FALSE(checkPasswordHash(longer.data(), static_cast<int>(longer.size()), expected[i].c_str()));
    if (n > 8) {
      EXPECT_FALSE(checkPasswordHash(text.data(), n - 8, expected[i].c_str()));
    }
  }
}

}  // namespace
}  // namespace zeq
