#include "services/smtp_session.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "services/fake_mail_server_for_test.h"
#include "services/mail_status.h"

namespace zeq {
namespace {

uint64_t longUptime() { return 100000; }

// An SMTP server that accepts everything, unless |refuse| names a verb
// with its refusal.
std::function<std::string(const std::string&)> smtpScript(std::string refuseVerb = "", std::string refusal = "") {
  return [=](const std::string& line) -> std::string {
    if (!refuseVerb.empty() && line.rfind(refuseVerb, 0) == 0) return refusal;
    if (line.rfind("EHLO", 0) == 0) return "250-fake\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n";
    if (line == "auth login") return "334 VXNlcm5hbWU6\r\n";
    if (line == "DATA") return "354 go ahead\r\n";
    if (line == "QUIT") return "221 bye\r\n";
    if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0 || line == ".") return "250 OK\r\n";
    if (line == "dXNlcg==" || line == "cG9wdXNlcg==") return "334 UGFzc3dvcmQ6\r\n";
    return "235 accepted\r\n";  // the password line
  };
}

class SmtpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.put("smtp_srv", "127.0.0.1");
    s.put("smtp_secure", "---");
    s.put("ip_addr", "127.0.0.1");
  }
  MapSettings s;
  MailClientDeps deps{nullptr, longUptime};
};

TEST_F(SmtpSessionTest, PlainMailWithAuthIsDotStuffedAndQuits) {
  FakeMailServer server("220 fake ESMTP\r\n", smtpScript());
  s.put("smtp_port", std::to_string(server.port()));
  s.put("smtp_auth", "on");
  s.put("smtp_usr", "user");
  s.put("smtp_pwd", "secret");  // the sender falls back to the SMTP user
  SmtpSession client(deps);
  int sentBefore = client.status().smtpMailsSent.load();
  ASSERT_EQ(client.sendMail({"admin@example.test"}, "Hello", "line 1\r\n.hidden\r\n..two\r\nlast"), 1);
  EXPECT_EQ(client.status().smtpMailsSent.load(), sentBefore + 1);
  std::vector<std::string> expected = {"EHLO 127.0.0.1", "auth login", "dXNlcg==", "c2VjcmV0",
                                       "MAIL FROM: <user@127.0.0.1>", "RCPT TO:<admin@example.test>",
                                       "DATA", ".", "QUIT"};
  EXPECT_EQ(server.lines(), expected);
  std::string data = server.data();
  EXPECT_NE(data.find("To: admin@example.test\r\nFrom: user <user@127.0.0.1>\r\nSubject: Hello\r\n"),
            std::string::npos) << data;
  EXPECT_NE(data.find("MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=utf-8\r\n\r\n"
                      "line 1\r\n..hidden\r\n...two\r\nlast\r\n"),
            std::string::npos) << data;
}

TEST_F(SmtpSessionTest, AuthCredentialsAndTheirFallbacks) {
  struct {
    const char* smtpUser;
    const char* smtpPassword;
    const char* pop3User;
    const char* pop3Password;
    std::vector<std::string> authLines;  // what follows EHLO up to MAIL FROM
  } cases[] = {
      {"user", "secret", "", "", {"auth login", "dXNlcg==", "c2VjcmV0"}},
      {"", "", "popuser", "poppw", {"auth login", "cG9wdXNlcg==", "cG9wcHc="}},
      {"user", "", "", "", {}},  // no password: no AUTH at all
  };
  for (const auto& c : cases) {
    FakeMailServer server("220 fake\r\n", smtpScript());
    s.put("smtp_port", std::to_string(server.port()));
    s.put("smtp_auth", "on");
    s.put("smtp_usr", c.smtpUser);
    s.put("smtp_pwd", c.smtpPassword);
    s.put("pop3_usr", c.pop3User);
    s.put("pop3_pwd", c.pop3Password);
    s.put("smtp_sender", "box@example.test");
    SmtpSession client(deps);
    EXPECT_EQ(client.sendMail({"a@example.test"}, "S", "b"), 1);
    std::vector<std::string> lines = server.lines();
    ASSERT_GE(lines.size(), 2u);
    std::vector<std::string> between(lines.begin() + 1, lines.begin() + 1 + c.authLines.size());
    EXPECT_EQ(between, c.authLines) << c.smtpUser << "/" << c.pop3User;
    EXPECT_EQ(lines[1 + c.authLines.size()], "MAIL FROM: <box@example.test>");
  }
}

TEST_F(SmtpSessionTest, RefusalsEndTheMailWithTheirErrorAndQuit) {
  struct {
    const char* verb;
    const char* refusal;
    int error;
  } cases[] = {
      {"MAIL", "550 no\r\n", MAIL_FROM_FAILED},
      {"RCPT", "550 unknown\r\n", MAIL_RCPT_FAILED},
      {"DATA", "554 no data\r\n", MAIL_DATA_FAILED},
      {".", "552 too big\r\n", MAIL_SEND_FAILED},
      {"EHLO", "500 what\r\n", MAIL_TCP_CONNECT_FAILED},
      {"MAIL", "CLOSE", MAIL_FROM_FAILED},  // the server goes away
  };
  for (const auto& c : cases) {
    FakeMailServer server("220 fake\r\n", smtpScript(c.verb, c.refusal));
    s.put("smtp_port", std::to_string(server.port()));
    SmtpSession client(deps);
    EXPECT_EQ(client.sendMail({"a@example.test"}, "S", "b"), 0) << c.verb;
    EXPECT_EQ(client.status().smtpError.load(), c.error) << c.verb;
    std::vector<std::string> lines = server.lines();
    if (strcmp(c.refusal, "CLOSE") != 0 && strcmp(c.verb, "EHLO") != 0) {
      EXPECT_EQ(lines.back(), "QUIT") << c.verb;
    }
  }
}

TEST_F(SmtpSessionTest, RecipientAcceptedWith251) {
  FakeMailServer server("220 fake\r\n", smtpScript("RCPT", "251 will forward\r\n"));
  s.put("smtp_port", std::to_string(server.port()));
  SmtpSession client(deps);
  EXPECT_EQ(client.sendMail({"a@example.test", "b@example.test"}, "S", "b"), 1);
  EXPECT_NE(server.data().find("To: a@example.test,\r\n b@example.test\r\n"), std::string::npos);
}

TEST_F(SmtpSessionTest, UnsafeAddressesAreRefusedBeforeAnyCommand) {
  struct {
    const char* recipient;
    const char* sender;
    int error;
  } cases[] = {
      {"a b@example.test", "", MAIL_RCPT_FAILED},
      {"a@example.test,x@evil.test", "", MAIL_RCPT_FAILED},
      {"a@example.test>\r\nRSET", "", MAIL_RCPT_FAILED},
      {"a@example.test", "me@x>\r\nRCPT TO:<x@evil.test", MAIL_FROM_FAILED},
      {"", "", MAIL_RCPT_FAILED},
  };
  for (const auto& c : cases) {
    FakeMailServer server("220 fake\r\n", smtpScript());
    s.put("smtp_port", std::to_string(server.port()));
    s.put("smtp_sender", c.sender);
    SmtpSession client(deps);
    EXPECT_EQ(client.sendMail({c.recipient}, "S", "b"), 0) << c.recipient;
    EXPECT_EQ(client.status().smtpError.load(), c.error) << c.recipient;
    EXPECT_TRUE(server.lines().empty()) << c.recipient;
  }
}

TEST_F(SmtpSessionTest, HeaderTextsCannotAddHeaders) {
  FakeMailServer server("220 fake\r\n", smtpScript());
  s.put("smtp_port", std::to_string(server.port()));
  SmtpSession client(deps);
  ASSERT_EQ(client.sendMail({"a@example.test"}, "Re: x\rBcc: x@evil.test\nY", "body\r\n.\r\nRSET\r\n"), 1);
  std::string data = server.data();
  EXPECT_NE(data.find("Subject: Re: x Bcc: x@evil.test Y\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("body\r\n..\r\nRSET\r\n"), std::string::npos) << data;
  for (const std::string& line : server.lines()) EXPECT_NE(line, "RSET");
}

TEST_F(SmtpSessionTest, AttachmentIsBase64BetweenTheFixedBoundaries) {
  FakeMailServer server("220 fake\r\n", smtpScript());
  s.put("smtp_port", std::to_string(server.port()));
  SmtpSession client(deps);
  std::string file("a=1\n", 4);
  file.push_back('\0');
  ASSERT_EQ(client.sendMail({"a@example.test"}, "S", "text", "parameters_x.txt", &file), 1);
  std::string data = server.data();
  EXPECT_NE(data.find("Content-Type: multipart/mixed;\r\n boundary=\"------------000706060801030302000901\"\r\n"
                      "\r\nThis is a multi-part message in MIME format.\r\n"
                      "--------------000706060801030302000901\r\n"
                      "Content-Type: text/plain;\r\n charset=utf-8\r\n\r\ntext\r\n"
                      "--------------000706060801030302000901\r\nContent-Type: text/plain;\r\n"
                      " name=parameters_x.txt\r\n charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: inline;\r\n filename=\"parameters_x.txt\"\r\n\r\nYT0xCgA=\r\n"
                      "--------------000706060801030302000901--\r\n"),
            std::string::npos) << data;
}

}  // namespace
}  // namespace zeq
