#include "services/mail_client.h"

#include <string>
#include <vector>

#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "services/fake_mail_server_for_test.h"
#include "services/mail_status.h"
#include "services/notify_mail.h"

namespace zeq {
namespace {

uint64_t longUptime() { return 100000; }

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

TEST(ApopDigest, Rfc1939Example) {
  std::string digest;
  ASSERT_TRUE(apopDigest("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>", "tanstaaf", &digest));
  EXPECT_EQ(digest, "c4c9334bac560ecc979e58001b3e22fb");
  EXPECT_FALSE(apopDigest("+OK ready <a@b>", "x", &digest));  // timestamp too short
  EXPECT_FALSE(apopDigest("+OK ready", "x", &digest));
}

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

class MailClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.put("smtp_srv", "127.0.0.1");
    s.put("smtp_secure", "---");
    s.put("ip_addr", "127.0.0.1");
  }
  MapSettings s;
  MailClientDeps deps{nullptr, longUptime};
};

TEST_F(MailClientTest, PlainMailWithAuthIsDotStuffedAndQuits) {
  FakeMailServer server("220 fake ESMTP\r\n", smtpScript());
  s.put("smtp_port", std::to_string(server.port()));
  s.put("smtp_auth", "on");
  s.put("smtp_usr", "user");
  s.put("smtp_pwd", "secret");  // the sender falls back to the SMTP user
  MailClient client(deps);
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

TEST_F(MailClientTest, AuthCredentialsAndTheirFallbacks) {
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
    MailClient client(deps);
    EXPECT_EQ(client.sendMail({"a@example.test"}, "S", "b"), 1);
    std::vector<std::string> lines = server.lines();
    ASSERT_GE(lines.size(), 2u);
    std::vector<std::string> between(lines.begin() + 1, lines.begin() + 1 + c.authLines.size());
    EXPECT_EQ(between, c.authLines) << c.smtpUser << "/" << c.pop3User;
    EXPECT_EQ(lines[1 + c.authLines.size()], "MAIL FROM: <box@example.test>");
  }
}

TEST_F(MailClientTest, RefusalsEndTheMailWithTheirErrorAndQuit) {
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
    MailClient client(deps);
    EXPECT_EQ(client.sendMail({"a@example.test"}, "S", "b"), 0) << c.verb;
    EXPECT_EQ(client.status().smtpError.load(), c.error) << c.verb;
    std::vector<std::string> lines = server.lines();
    if (strcmp(c.refusal, "CLOSE") != 0 && strcmp(c.verb, "EHLO") != 0) {
      EXPECT_EQ(lines.back(), "QUIT") << c.verb;
    }
  }
}

TEST_F(MailClientTest, RecipientAcceptedWith251) {
  FakeMailServer server("220 fake\r\n", smtpScript("RCPT", "251 will forward\r\n"));
  s.put("smtp_port", std::to_string(server.port()));
  MailClient client(deps);
  EXPECT_EQ(client.sendMail({"a@example.test", "b@example.test"}, "S", "b"), 1);
  EXPECT_NE(server.data().find("To: a@example.test,\r\n b@example.test\r\n"), std::string::npos);
}

TEST_F(MailClientTest, UnsafeAddressesAreRefusedBeforeAnyCommand) {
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
    MailClient client(deps);
    EXPECT_EQ(client.sendMail({c.recipient}, "S", "b"), 0) << c.recipient;
    EXPECT_EQ(client.status().smtpError.load(), c.error) << c.recipient;
    EXPECT_TRUE(server.lines().empty()) << c.recipient;
  }
}

TEST_F(MailClientTest, HeaderTextsCannotAddHeaders) {
  FakeMailServer server("220 fake\r\n", smtpScript());
  s.put("smtp_port", std::to_string(server.port()));
  MailClient client(deps);
  ASSERT_EQ(client.sendMail({"a@example.test"}, "Re: x\rBcc: x@evil.test\nY", "body\r\n.\r\nRSET\r\n"), 1);
  std::string data = server.data();
  EXPECT_NE(data.find("Subject: Re: x Bcc: x@evil.test Y\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("body\r\n..\r\nRSET\r\n"), std::string::npos) << data;
  for (const std::string& line : server.lines()) EXPECT_NE(line, "RSET");
}

TEST_F(MailClientTest, AttachmentIsBase64BetweenTheFixedBoundaries) {
  FakeMailServer server("220 fake\r\n", smtpScript());
  s.put("smtp_port", std::to_string(server.port()));
  MailClient client(deps);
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

// A POP3 mailbox of scripted messages.
struct Mailbox {
  std::vector<std::string> messages;  // whole messages, CR LF lines
  bool closeOnRetrOrTop = false;
  std::function<std::string(const std::string&)> script() {
    return [this](const std::string& line) -> std::string {
      if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0) return "+OK\r\n";
      if (line == "STAT") return "+OK " + std::to_string(messages.size()) + " 100\r\n";
      if (line == "LIST") {
        std::string out = "+OK\r\n";
        for (size_t i = 0; i < messages.size(); i++) {
          out += std::to_string(i + 1) + " " + std::to_string(messages[i].size()) + "\r\n";
        }
        return out + ".\r\n";
      }
      if (line.rfind("TOP ", 0) == 0) {
        if (closeOnRetrOrTop) return "CLOSE";
        size_t n = size_t(atoi(line.c_str() + 4));
        std::string m = messages[n - 1];
        return "+OK\r\n" + m.substr(0, m.find("\r\n\r\n") + 4) + ".\r\n";
      }
      if (line.rfind("DELE", 0) == 0 || line == "QUIT") return "+OK\r\n";
      return "-ERR\r\n";
    };
  }
};

class RecordingClient : public MailClient {
 public:
  using MailClient::MailClient;
  MailHandling handleCommandMail(const MailListEntry& entry) override {
    seen.push_back({entry.number, parse().sender, parse().command, tanFlag});
    return MailHandling::kHandled;
  }
  struct Seen {
    int number;
    std::string sender;
    int command;
    bool tan;
  };
  std::vector<Seen> seen;
};

TEST_F(MailClientTest, Pop3SessionHandlesAndDeletesEachMessage) {
  Mailbox box;
  box.messages = {"From: Admin <admin@example.test>\r\nSubject: cmd: get status\r\n\r\nbody\r\n",
                  "from: x@evil.test\r\nsubject:\r\n cmd: get status\r\nD: 1\r\n\r\n"};
  FakeMailServer server("+OK ready\r\n", box.script());
  s.put("pop3", "on");
  s.put("pop3_srv", "127.0.0.1");
  s.put("pop3_port", std::to_string(server.port()));
  s.put("pop3_usr", "box");
  s.put("pop3_pwd", "pw");
  s.put("mailto_1", "admin@example.test");
  RecordingClient client(deps);
  int received = client.status().commandMailsReceived.load();
  EXPECT_EQ(client.pop3Session(), 1);
  ASSERT_EQ(client.seen.size(), 2u);
  EXPECT_EQ(client.seen[0].sender, "admin@example.test");
  EXPECT_EQ(client.seen[0].command, 6);
  EXPECT_TRUE(client.seen[0].tan);
  EXPECT_EQ(client.seen[1].sender, "x@evil.test");
  EXPECT_EQ(client.seen[1].command, 6);  // a folded subject is joined
  EXPECT_FALSE(client.seen[1].tan);
  EXPECT_EQ(client.status().commandMailsReceived.load(), received + 2);
  std::vector<std::string> expected = {"USER box", "PASS pw", "STAT", "LIST", "TOP 1 0", "DELE 1",
                                       "TOP 2 0", "DELE 2", "QUIT"};
  EXPECT_EQ(server.lines(), expected);
}

TEST_F(MailClientTest, MessageCutOffStaysInTheMailbox) {
  Mailbox box;
  box.messages = {"Subject: cmd: get status\r\n\r\n"};
  box.closeOnRetrOrTop = true;
  FakeMailServer server("+OK ready\r\n", box.script());
  s.put("pop3", "on");
  s.put("pop3_srv", "127.0.0.1");
  s.put("pop3_port", std::to_string(server.port()));
  RecordingClient client(deps);
  EXPECT_EQ(client.pop3Session(), 0);
  EXPECT_TRUE(client.seen.empty());
  for (const std::string& line : server.lines()) EXPECT_NE(line.rfind("DELE", 0), 0u) << line;
  EXPECT_NE(client.status().pop3Error.load(), 0);
}

TEST_F(MailClientTest, RestartPendingStopsTheSession) {
  Mailbox box;
  box.messages = {"Subject: a\r\n\r\n", "Subject: b\r\n\r\n"};
  FakeMailServer server("+OK ready\r\n", box.script());
  s.put("pop3", "on");
  s.put("pop3_srv", "127.0.0.1");
  s.put("pop3_port", std::to_string(server.port()));
  RecordingClient client(deps);
  commandCommitFlags = 0x04 | 0x80;
  client.pop3Session();
  commandCommitFlags = 0;
  EXPECT_TRUE(client.seen.empty());
}

TEST(MailStatusText, CodesAndUnknown) {
  EXPECT_STREQ(mailStatusText(0), "No error");
  EXPECT_STREQ(mailStatusText(10), "TCP connect failed");
  EXPECT_STREQ(mailStatusText(27), "USER command failed");
  EXPECT_STREQ(mailStatusText(28), "unknown");
  EXPECT_STREQ(mailStatusText(-1), "unknown");
}

// A new run of the notification task counts its own mails; what the client
// did before (its sent count, its last error) stays on the mail page.
TEST(MailStatus, ANewRunCountsItsMailsFromZero) {
  MailStatus status;
  status.mailsSent[1] = 3;
  status.mailsFailed[0] = 2;
  status.monitorMailsSent = 4;
  status.monitorMailsFailed = 1;
  status.smtpMailsSent = 5;
  status.smtpError = MAIL_SEND_FAILED;
  status.startRun();
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(status.mailsSent[k].load(), 0) << k;
    EXPECT_EQ(status.mailsFailed[k].load(), 0) << k;
  }
  EXPECT_EQ(status.monitorMailsSent.load(), 0);
  EXPECT_EQ(status.monitorMailsFailed.load(), 0);
  EXPECT_EQ(status.smtpMailsSent.load(), 5);
  EXPECT_EQ(status.smtpError.load(), MAIL_SEND_FAILED);
}

}  // namespace
}  // namespace zeq
