#include "services/mail_text.h"

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(MailText, InsertedTextsGetCrLfAndHeadersLoseControls) {
  EXPECT_EQ(withCrLf("a\rb\nc\r\nd\n\re"), "a\r\nb\r\nc\r\nd\r\n\r\ne");
  EXPECT_EQ(headerSafe("x\r\nBcc: y\tz\x7f"), "x  Bcc: y z ");
  EXPECT_EQ(headerSafe("St\xc3\xb6rung"), "St\xc3\xb6rung");
}

TEST(MailText, Addresses) {
  struct {
    const char* address;
    bool safe;
  } cases[] = {{"admin@example.test", true}, {"", false},          {"a b@x", false},  {"a,b@x", false},
               {"<a@x>", false},             {"a@x\r\nRSET", false}, {"a@x\t", false}};
  for (const auto& c : cases) EXPECT_EQ(addressSafe(c.address), c.safe) << c.address;
}

TEST(MailText, DotStuffingOverPieces) {
  struct {
    std::vector<std::string> pieces;
    std::string stuffed;
  } cases[] = {
      {{".a\r\n.b\r\nc.d\r\n"}, "..a\r\n..b\r\nc.d\r\n"},
      {{"x\r\n", "."}, "x\r\n.."},  // the line start carries over
      {{"x", ".y"}, "x.y"},
      {{"\r\n.\r\nRSET\r\n"}, "\r\n..\r\nRSET\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    bool start = true;
    for (const std::string& p : c.pieces) appendDotStuffed(&out, p, &start);
    EXPECT_EQ(out, c.stuffed);
  }
}

TEST(MailText, SubjectsEncodeWholeWhenNotAscii) {
  EXPECT_EQ(encodeSubject("ZEQ zeqhub-10417: Restart"), "ZEQ zeqhub-10417: Restart");
  EXPECT_EQ(encodeSubject("St\xc3\xb6rung a=b?"), "=?utf-8?Q?St=C3=B6rung_a=3Db=3F?=");
  // Long texts: words of at most 75 characters, a character never split.
  std::string siren = "\xf0\x9f\x9a\xa8";
  std::string subject;
  for (int i = 0; i < 12; i++) subject += siren;
  std::string encoded = encodeSubject(subject);
  size_t start = 0;
  int words = 0;
  for (;;) {
    size_t end = encoded.find("\r\n ", start);
    std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?utf-8?Q?", 0), 0u);
    EXPECT_EQ(word.substr(word.size() - 2), "?=");
    EXPECT_EQ((word.size() - 12) % 12, 0u) << word;  // whole 4-byte characters
    words++;
    if (end == std::string::npos) break;
    start = end + 3;
  }
  EXPECT_GE(words, 3);
}

}  // namespace
}  // namespace zeq
