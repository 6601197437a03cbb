#include "services/mail_link.h"

#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(ScanReplyCode, FinalLineOfSplitAndMultiLineReplies) {
  struct {
    const char* input;
    int code;
    size_t used;
  } cases[] = {
      {"220 ready\r\n", 220, 11},
      {"220 rea", -1, 0},                                        // line not whole yet
      {"250-first\r\n250-SIZE 1\r\n", -1, 0},                    // only continuations so far
      {"250-first\r\n250-SIZE 1\r\n250 OK\r\n", 250, 31},        // multi-line EHLO reply
      {"garbage\r\n354 go on\r\nrest", 354, 20},                 // a line without a digit is skipped
      {"2\r\n", 2, 3},                                           // fewer digits: their value
      {"", -1, 0},
  };
  for (const auto& c : cases) {
    size_t used = 0;
    EXPECT_EQ(scanReplyCode(c.input, &used), c.code) << c.input;
    if (c.code >= 0) {
      EXPECT_EQ(used, c.used) << c.input;
    }
  }
}

}  // namespace
}  // namespace zeq
