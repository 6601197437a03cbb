#include "services/mail_parse.h"

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(MailParse, SubjectsToCommands) {
  struct {
    const char* subject;
    int command;
  } cases[] = {
      {"cmd: get status", 6},          {"CMD: GET STATUS", 6},          {"cmd:get status", 0},
      {"cmd: get status my comment", 6}, {"cmd: get servicepage", 7},   {"cmd: print", 8},
      {"cmd: print attachment", 9},    {"cmd: printa", 9},              {"cmd: get hidden", 10},
      {"cmd: get parameters", 11},     {"cmd: get filelist", 12},       {"cmd: get jobhistory", 13},
      {"cmd: get pagecounter", 14},    {"cmd: set parameters", 15},     {"cmd: update tql", 16},
      {"Re: cmd: get status", 17},     {"re: anything", 17},            {"cmd: erase", 18},
      {"cmd: clean mailqueue", 19},    {"cmd: ack get status", 6},      {"cmd: get cmd: status", 0},
      {"cmd: get", 0},                 {"cmd: set status", 0},          {"hello", 0},
      {"", 0},                         {"cmd: update", 0},              {"cmd: help", 0},
      {"cmd: print x", 0},             {"cmd: get/status", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSubjectCommand(c.subject), c.command) << c.subject;
  bool ack = false;
  parseSubjectCommand("cmd: get ack status", &ack);
  EXPECT_TRUE(ack);
}

TEST(MailParse, HeaderFieldsCompareWholeNamesIgnoringCase) {
  MailParse p;
  takeHeaderField(&p, "D: 1");
  EXPECT_EQ(p.date, "");
  takeHeaderField(&p, "dAtE: Mon, 1 Jan 2026");
  EXPECT_EQ(p.date, "Mon, 1 Jan 2026");
  takeHeaderField(&p, "From: \"A <b>\" <admin@example.test>");
  EXPECT_EQ(p.sender, "admin@example.test");
  takeHeaderField(&p, "FROM: plain@example.test");
  EXPECT_EQ(p.sender, "plain@example.test");
  takeHeaderField(&p, "Content-Transfer-Encoding: Quoted-Printable");
  EXPECT_EQ(p.transferEncoding, MAIL_QUOTED_PRINTABLE);
  takeHeaderField(&p, "Content-Type: multipart/mixed; boundary=\"b1\"");
  EXPECT_EQ(p.contentType, MAIL_MULTIPART);
  EXPECT_EQ(p.top, 0);
  EXPECT_EQ(p.boundaries[0], "b1");
  takeHeaderField(&p, "Content-Type: multipart/mixed;");  // no boundary: no type
  EXPECT_EQ(p.contentType, MAIL_NONE);
  takeHeaderField(&p, "Content-Type: application/octet-stream; name=\"fw.bin\"");
  EXPECT_EQ(p.contentType, MAIL_APPLICATION);
  EXPECT_EQ(p.partName, "fw.bin");
}

TEST(MailParse, BoundariesStackThreeDeep) {
  MailParse p;
  EXPECT_TRUE(parseBoundary(&p, "multipart/mixed; boundary=aa"));
  EXPECT_TRUE(parseBoundary(&p, "multipart/mixed; boundary=\"bb\""));
  EXPECT_TRUE(parseBoundary(&p, "multipart/mixed; BOUNDARY=cc"));
  EXPECT_FALSE(parseBoundary(&p, "multipart/mixed; boundary=dd"));
  EXPECT_EQ(p.top, 2);
  MailParse q;
  EXPECT_FALSE(parseBoundary(&q, "multipart/mixed; boundary=x"));  // too short
  EXPECT_FALSE(parseBoundary(&q, "multipart/mixed; boundary=\"a b\""));
  EXPECT_EQ(q.top, -1);
}

}  // namespace
}  // namespace zeq
