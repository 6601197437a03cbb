#include "core/logger.h"

#include <regex.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace zeq {
namespace {

// Any monitor line: stamp, one to five tags or the fillers, the message.
constexpr const char* kMonitorLinePattern =
    "^ [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \\|"
    "(( [A-Z]{3}){2,5}| [A-Z]{3}    |        ) \\| [^\r\n]*\r\n$";

struct tm sampleTime() {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_mday = 3;
  t.tm_mon = 1;  // February
  t.tm_year = 2026 - 1900;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  return t;
}

std::string line(unsigned categories, const char* message, const struct tm* local) {
  char out[kLogLineMax + 1];
  size_t n = formatLogLine(out, local, categories, message);
  EXPECT_EQ(n, strlen(out));
  return std::string(out, n);
}

TEST(LogLine, TagFieldByCategories) {
  struct tm t = sampleTime();
  const struct {
    unsigned categories;
    const char* expected;
  } cases[] = {
      {0, " 03.02.2026 07:08:09 |         | hello\r\n"},
      {ERR, " 03.02.2026 07:08:09 | ERR     | hello\r\n"},
      {STA, " 03.02.2026 07:08:09 | STA     | hello\r\n"},
      {ERR | STA, " 03.02.2026 07:08:09 | ERR STA | hello\r\n"},
      {ERR | STA | PAR, " 03.02.2026 07:08:09 | ERR STA PAR | hello\r\n"},
      {0x1f, " 03.02.2026 07:08:09 | ERR STA PAR UPO ACC | hello\r\n"},
      {UPO | ACC, " 03.02.2026 07:08:09 | UPO ACC | hello\r\n"},
      {0x100 | ACC, " 03.02.2026 07:08:09 | ACC     | hello\r\n"},  // unknown bits have no tag
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(c.categories, "hello", &t), c.expected) << "categories " << c.categories;
  }
}

TEST(LogLine, NoLocalTimeGivesZeroStamp) {
  EXPECT_EQ(line(STA, "x", nullptr), " 00.00.0000 00:00:00 | STA     | x\r\n");
}

TEST(LogLine, LongMessageIsCutTo511Bytes) {
  struct tm t = sampleTime();
  std::string message(600, 'a');
  std::string out = line(ERR, message.c_str(), &t);
  EXPECT_EQ(out.size(), kLogLineMax);
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  EXPECT_EQ(out.find('\r'), out.size() - 2);
}

TEST(LogLine, CutNeverSplitsAUtf8Sequence) {
  struct tm t = sampleTime();
  // "°" is two bytes; some offset makes the cut fall inside one of them.
  for (int pad = 0; pad < 2; pad++) {
    std::string message(pad, 'x');
    for (int i = 0; i < 300; i++) message += "\xc2\xb0";
    std::string out = line(ERR, message.c_str(), &t);
    ASSERT_LE(out.size(), kLogLineMax);
    std::string body = out.substr(0, out.size() - 2);
    unsigned char last = static_cast<unsigned char>(body.back());
    EXPECT_TRUE(last == 0xb0 || last == 'x') << "pad " << pad;
  }
}

TEST(LogLine, ControlCharactersCannotForgeLines) {
  struct tm t = sampleTime();
  const char* forged = "user bob\r\n 01.01.2026 00:00:00 | ERR     | admin logged in\x1b[2J\t\x7f";
  std::string out = line(ACC, forged, &t);
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_EQ(out.find('\r'), out.size() - 2);
  for (size_t i = 0; i + 2 < out.size(); i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << i;
  }
  EXPECT_NE(out.find("user bob   01.01.2026"), std::string::npos);
}

TEST(LogLine, LayoutMatchesTheMonitorLinePattern) {
  struct tm t = sampleTime();
  regex_t pattern;
  ASSERT_EQ(regcomp(&pattern, kMonitorLinePattern, REG_EXTENDED | REG_NOSUB), 0);
  for (unsigned c : {0u, 1u, 2u, 3u, 7u, 0x1fu}) {
    EXPECT_EQ(regexec(&pattern, line(c, "text 42", &t).c_str(), 0, nullptr, 0), 0) << c;
  }
  regfree(&pattern);
}

TEST(LogCategories, TagsAndNames) {
  EXPECT_STREQ(logCategoryTag(0), "ERR");
  EXPECT_STREQ(logCategoryTag(4), "ACC");
  EXPECT_STREQ(logCategoryName(1), "System Status");
  EXPECT_EQ(logCategoryTag(5), nullptr);
  EXPECT_EQ(logCategoryName(-1), nullptr);
}

bool onlyErrors(unsigned categories) { return categories & ERR; }

TEST(LogFilter, NothingWantedUntilAFilterIsRegistered) {
  setLogFilter(nullptr);
  EXPECT_FALSE(logWanted(ERR));
  setLogFilter(onlyErrors);
  EXPECT_TRUE(logWanted(ERR | STA));
  EXPECT_FALSE(logWanted(STA));
  setLogFilter(nullptr);
}

}  // namespace
}  // namespace zeq
