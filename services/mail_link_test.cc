#include "services/mail_link.h"

#include <string>
#include <vector>

#include "core/resolve_host.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "services/fake_mail_server_for_test.h"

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

// A server whose replies are named by the command line.
std::string scriptedReply(const std::string& line) {
  if (line == "OK") return "+OK fine\r\n";
  if (line == "ERR") return "-ERR no\r\n";
  if (line == "MULTI") return "250-first\r\n250-second\r\n250 done\r\n";
  if (line == "REFUSE") return "550 no\r\n";
  if (line == "LONG") return std::string(20000, 'a') + "\r\nnext\r\n";
  if (line == "FLOOD") {
    // Whole continuation lines past the reply limit, then the final line.
    std::string flood;
    while (flood.size() < 70 * 1024) flood += "250-" + std::string(60, 'x') + "\r\n";
    return flood + "250 late\r\n";
  }
  return "CLOSE";
}

class MailLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(resolveHost(&link.server(), "127.0.0.1"), 1);
    ASSERT_TRUE(link.connect(server.port(), false));
  }
  MapSettings s;
  FakeMailServer server{"+OK ready\r\n", scriptedReply};
  MailLink link{nullptr};
};

TEST_F(MailLinkTest, CommandsAndWhatTheirRepliesSaid) {
  std::string reply;
  EXPECT_EQ(link.command("", "+OK", &reply), MailReply::kExpected);  // the greeting
  EXPECT_EQ(reply, "+OK ready");
  EXPECT_EQ(link.command("OK\r\n", "+OK", &reply), MailReply::kExpected);
  EXPECT_EQ(reply, "+OK fine");
  EXPECT_EQ(link.command("ERR\r\n", "+OK", &reply), MailReply::kOther);
  EXPECT_EQ(reply, "-ERR no");
  EXPECT_EQ(link.commandCode("MULTI\r\n", {250}), MailReply::kExpected);
  EXPECT_EQ(link.commandCode("REFUSE\r\n", {250, 251}), MailReply::kOther);
  EXPECT_EQ(link.command("BYE\r\n", "+OK"), MailReply::kNone);  // the server closed
  link.close();
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(link.command("OK\r\n", "+OK"), MailReply::kSendFailed);
  EXPECT_EQ(link.commandCode("OK\r\n", {250}), MailReply::kSendFailed);
}

TEST_F(MailLinkTest, ALongLineIsTakenInBoundedPieces) {
  std::string line;
  ASSERT_TRUE(link.readLine(&line));  // the greeting
  ASSERT_TRUE(link.send("LONG\r\n"));
  // What is held never grows past the limit and one read (4 KiB): the
  // line comes in pieces no longer than that, and nothing of it is lost.
  std::vector<size_t> sizes;
  size_t total = 0;
  while (link.readLine(&line) && line != "next") {
    sizes.push_back(line.size());
    total += line.size();
  }
  EXPECT_EQ(line, "next");
  EXPECT_EQ(total, 20000u);
  EXPECT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes.front(), 8192u);
  for (size_t size : sizes) EXPECT_LE(size, 8192u + 4096u);
}

TEST_F(MailLinkTest, AReplyPastItsLimitIsNoReply) {
  std::string line;
  ASSERT_TRUE(link.readLine(&line));  // the greeting
  EXPECT_EQ(link.commandCode("FLOOD\r\n", {250}), MailReply::kNone);
}

}  // namespace
}  // namespace zeq
