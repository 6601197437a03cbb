// Bounded fuzzing of the command-mail readers under the sanitizers: the
// header fields, the subject's command, the SMTP reply scan and the body
// readers over random texts and over fixtures cut at every length with
// bytes flipped.
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "services/mail_body.h"
#include "services/mail_link.h"
#include "services/pop3_session.h"
#include "services/mail_parse.h"
#include "services/mail_text.h"

namespace zeq {
namespace {

const char* const kSeeds[] = {
    "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nTAN = T1\n"
    "--b1\nContent-Type: application/octet-stream; name=\"f\"\nContent-Transfer-Encoding: base64\n\nQUJD\n--b1--\n",
    "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=m\n\n--m\n"
    "Content-Type: multipart/related; boundary=i\n\n--i\nContent-Type: text/plain\n\nTAN = T1\n--i\n"
    "Content-Type: application/x\nContent-Transfer-Encoding: quoted-printable\n\nA=3D=\n--i--\n--m--\n--o--\n",
    "From: a <b@c>\nSubject: cmd: set parameters\n\ntan = T1\nsys_name = x\n",
};

// Every reader over |text|: nothing may crash or read out of bounds.
void readAll(const std::string& text) {
  size_t end = text.find("\n\n");
  std::string head = text.substr(0, end);
  std::string body = end == std::string::npos ? "" : text.substr(end + 2);
  MailParse parse;
  TextLineSource headLines(head);
  std::string line;
  while (headLines.nextLine(&line) >= 0) takeHeaderField(&parse, line);
  ASSERT_LE(parse.top, kBoundaryDepth - 1);
  ASSERT_LE(parse.sender.size(), 127u);
  parseSubjectCommand(parse.subject);
  MailParse forParameters = parse;
  TextLineSource lines(body);
  readParameterLines(&forParameters, lines, "T1", [](std::string_view, std::string_view) {});
  TextLineSource again(body);
  std::string file;
  bool accepted;
  int code = extractAttachment(&parse, again, "T1", false, &file, &accepted);
  ASSERT_GE(code, ATTACHMENT_CUT);
  ASSERT_LE(code, ATTACHMENT_OK);
  size_t used = 0;
  if (scanReplyCode(text, &used) >= 0) {
    ASSERT_LE(used, text.size());
  }
  std::string digest;
  apopDigest(text, "pw", &digest);
  encodeSubject(text);
}

TEST(MailFuzz, CutAndFlippedFixtures) {
  std::mt19937 random(20260531);
  for (const char* seed : kSeeds) {
    std::string s(seed);
    for (size_t n = 0; n <= s.size(); n++) readAll(s.substr(0, n));
    for (int round = 0; round < 2000; round++) {
      std::string m = s;
      int flips = 1 + int(random() % 4);
      for (int i = 0; i < flips; i++) m[random() % m.size()] = char(random() % 256);
      readAll(m);
    }
  }
}

TEST(MailFuzz, RandomTexts) {
  std::mt19937 random(7);
  const char alphabet[] = "-=:;\"<>\n\r \tabTANboundary=multipart/mixedContent-Type.0123456789";
  for (int round = 0; round < 3000; round++) {
    std::string m(random() % 600, '\0');
    for (char& c : m) c = random() % 3 == 0 ? char(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    readAll(m);
  }
}

}  // namespace
}  // namespace zeq
