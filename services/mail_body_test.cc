#include "services/mail_body.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

// The headers of |message| as the POP3 scan takes them, then the body as
// the reader gets it.
struct Fixture {
  MailParse parse;
  std::string body;
};

Fixture split(const std::string& message) {
  Fixture f;
  size_t end = message.find("\n\n");
  std::string head = message.substr(0, end);
  f.body = end == std::string::npos ? "" : message.substr(end + 2);
  TextLineSource lines(head);
  std::string line, field;
  while (lines.nextLine(&line) >= 0) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      field += " " + line;
      continue;
    }
    if (!field.empty()) takeHeaderField(&f.parse, field);
    field = line;
  }
  if (!field.empty()) takeHeaderField(&f.parse, field);
  return f;
}

// Base64 split across lines at odd places.
const char kBase64Split[] =
    "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
    "--b1\nContent-Type: text/plain\n\nTAN = TAN0123456789ABC\n"
    "--b1\nContent-Type: application/octet-stream; name=\"fw.bin\"\n"
    "Content-Transfer-Encoding: base64\n\nVlpE\nRkZp\nbGUg\nYm9keQ\n==\n--b1--\n";
const char kQuotedPrintable[] =
    "Content-Type: multipart/mixed; boundary=qp-b\n\n"
    "--qp-b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nTAN =3D TAN0123456789ABC\n"
    "--qp-b\nContent-Type: application/x-zeq\nContent-Transfer-Encoding: quoted-printable\n\nA=3DB\nline2\n"
    "--qp-b--\n";
const char kNested[] =
    "Content-Type: multipart/mixed; boundary=outer\n\n"
    "--outer\nContent-Type: multipart/alternative; boundary=middle\n\n"
    "--middle\nContent-Type: multipart/related; boundary=inner\n\n"
    "--inner\nContent-Type: text/plain\n\nhello\nTAN = TAN0123456789ABC\n"
    "--inner\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: 7bit\n\nraw line 1\nraw line 2\n"
    "--inner--\n--middle--\n--outer--\n";
const char kNoBoundary[] = "Content-Type: multipart/mixed\n\nTAN = TAN0123456789ABC\n";
const char kImportant[] =
    "Content-Type: multipart/mixed; boundary=bb\n\n"
    "--bb\nContent-Type: text/plain\n\nIMPORTANT: read this\nno tan at all\n"
    "--bb\nContent-Type: application/octet-stream\n\nxx\n--bb--\n";
const char kWrongTan[] =
    "Content-Type: multipart/mixed; boundary=bb\n\n"
    "--bb\nContent-Type: text/plain\n\n tan= OTHER\n--bb\nContent-Type: application/octet-stream\n\nxx\n--bb--\n";
const char kCutOff[] =
    "Content-Type: multipart/mixed; boundary=bb\n\n--bb\nContent-Type: text/plain\n\nstill text";
const char kNoFile[] =
    "Content-Type: multipart/mixed; boundary=bb\n\n--bb\nContent-Type: text/plain\n\nTAN = TAN0123456789ABC\n"
    "--bb--\n";

TEST(ExtractAttachment, FixturesGiveCodeOrBytes) {
  struct {
    const char* name;
    const char* message;
    bool restricted;
    int code;
    std::string file;
    bool tanAccepted;
  } cases[] = {
      {"base64 split across reads", kBase64Split, false, ATTACHMENT_OK, "VZDFFile body", true},
      {"quoted-printable", kQuotedPrintable, false, ATTACHMENT_OK, "A=B\r\nline2", true},
      {"three nested multiparts", kNested, false, ATTACHMENT_OK, "raw line 1\r\nraw line 2", true},
      {"missing boundary", kNoBoundary, false, ATTACHMENT_CORRUPTED, "", false},
      {"IMPORTANT is no TAN", kImportant, false, ATTACHMENT_NO_TAN, "", false},
      {"wrong TAN", kWrongTan, false, ATTACHMENT_WRONG_TAN, "", false},
      {"restricted access", kBase64Split, true, ATTACHMENT_WRONG_TAN, "", false},
      {"cut off in the text", kCutOff, false, ATTACHMENT_CUT, "", false},
      {"no file after the TAN", kNoFile, false, ATTACHMENT_CORRUPTED, "", true},
      {"single part", "Subject: x\n\nTAN = TAN0123456789ABC\n", false, ATTACHMENT_CORRUPTED, "", false},
  };
  for (const auto& c : cases) {
    Fixture f = split(c.message);
    TextLineSource lines(f.body);
    std::string file;
    bool accepted = false;
    EXPECT_EQ(extractAttachment(&f.parse, lines, "TAN0123456789ABC", c.restricted, &file, &accepted), c.code)
        << c.name;
    EXPECT_EQ(file, c.file) << c.name;
    EXPECT_EQ(accepted, c.tanAccepted) << c.name;
  }
}

TEST(ParameterLines, OnlyLinesAfterTheTanAreTaken) {
  struct {
    const char* message;
    bool accepted;
    std::vector<std::string> set;
  } cases[] = {
      {"Subject: s\n\nsys_name = Lab-7\ntan = T1\nsys_contact = Lab-8\n  tql_port\t=  99999  \nshort\nx=\n",
       true, {"sys_contact=Lab-8", "tql_port=99999"}},
      {"Subject: s\n\ntan = T2\nsys_contact = Lab-8\n", false, {}},
      {"Subject: s\n\nTAN = T1\nsys_contact = A\n.\nsys_name = B\n", true, {"sys_contact=A"}},
      {"Subject: s\n\nTAN = T1\nsys_contact = A\n-- \nsys_name = B\n", true, {"sys_contact=A"}},
      {"Content-Type: multipart/mixed; boundary=pp\n\n--pp\nContent-Type: text/plain\n"
       "Content-Transfer-Encoding: quoted-printable\n\ntan =3D T1\nsys_name =3D Caf=C3=A9\n--pp--\n",
       true, {"sys_name=Caf\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    Fixture f = split(c.message);
    TextLineSource lines(f.body);
    std::vector<std::string> set;
    bool accepted = readParameterLines(&f.parse, lines, "T1", [&](std::string_view name, std::string_view value) {
      set.push_back(std::string(name) + "=" + std::string(value));
    });
    EXPECT_EQ(accepted, c.accepted) << c.message;
    EXPECT_EQ(set, c.set) << c.message;
  }
}

TEST(TanLine, WordEqualsValue) {
  struct {
    const char* line;
    bool tan;
    const char* value;
  } cases[] = {{"TAN = abc", true, "abc"}, {"  tan=abc  ", true, "abc"}, {"IMPORTANT = x", false, ""},
               {"TANGO = x", false, ""},  {"TAN abc", false, ""},         {"TAN =", true, ""}};
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(tanLine(c.line, &value), c.tan) << c.line;
    if (c.tan) {
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

TEST(Base64Chunks, GroupsAcrossPiecesAndEnd) {
  Base64Chunks b;
  std::string out;
  b.decode("SGVsbG", &out);
  b.decode("8gd2\r\n9y", &out);
  b.decode("bGQ", &out);
  b.finish(&out);
  EXPECT_EQ(out, "Hello world");
  Base64Chunks c;
  std::string cut;
  EXPECT_FALSE(c.decode("QUJD-REVG", &cut));
  EXPECT_EQ(cut, "ABC");
}

}  // namespace
}  // namespace zeq
