#include "services/pop3_session.h"

#include <stdlib.h>

#include <algorithm>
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

TEST(ApopDigest, Rfc1939Example) {
  std::string digest;
  ASSERT_TRUE(apopDigest("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>", "tanstaaf", &digest));
  EXPECT_EQ(digest, "c4c9334bac560ecc979e58001b3e22fb");
  EXPECT_FALSE(apopDigest("+OK ready <a@b>", "x", &digest));  // timestamp too short
  EXPECT_FALSE(apopDigest("+OK ready", "x", &digest));
}

class Pop3SessionTest : public ::testing::Test {
 protected:
  MapSettings s;
  MailClientDeps deps{nullptr, longUptime};
};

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

// A POP3 session whose handler records what it was handed.
class RecordingClient {
 public:
  explicit RecordingClient(const MailClientDeps& deps) : session_(deps) {}
  int pop3Session() {
    return session_.fetchCommandMails(commits, [this](const MailListEntry& entry) {
      seen.push_back({entry.number, session_.parse().sender, session_.parse().command, session_.senderKnown()});
      return MailHandling::kHandled;
    });
  }
  MailStatus& status() { return session_.status(); }
  struct Seen {
    int number;
    std::string sender;
    int command;
    bool tan;
  };
  std::vector<Seen> seen;
  CommandCommits commits;

 private:
  Pop3Session session_;
};

TEST_F(Pop3SessionTest, Pop3SessionHandlesAndDeletesEachMessage) {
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

TEST_F(Pop3SessionTest, MessageCutOffStaysInTheMailbox) {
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

// What a handler finds when it retrieves the whole message: the body after
// the headers (dots un-stuffed), a message that ends with its headers, or
// one the server refused, which stays in the mailbox and ends the poll.
TEST_F(Pop3SessionTest, RetrieveTellsWhereTheMessageLeftOff) {
  struct {
    std::string message;  // as the mailbox holds it, dot-stuffed
    bool refuseRetr;
    MessageBody start;
    std::vector<std::string> body;
    bool deleted;
  } cases[] = {
      {"Subject: a\r\n\r\nline 1\r\n..dot\r\n", false, MessageBody::kStarts, {"line 1", ".dot"}, true},
      {"Subject: a\r\n", false, MessageBody::kNone, {}, true},
      {"Subject: a\r\n\r\nx\r\n", true, MessageBody::kCutOff, {}, false},
  };
  for (const auto& c : cases) {
    FakeMailServer server("+OK ready\r\n", [&c](const std::string& line) -> std::string {
      if (line == "STAT") return "+OK 1 100\r\n";
      if (line == "LIST") return "+OK\r\n1 " + std::to_string(c.message.size()) + "\r\n.\r\n";
      if (line == "TOP 1 0") {
        size_t blank = c.message.find("\r\n\r\n");
        return "+OK\r\n" + (blank == std::string::npos ? c.message : c.message.substr(0, blank + 4)) + ".\r\n";
      }
      if (line == "RETR 1") return c.refuseRetr ? "-ERR no\r\n" : "+OK\r\n" + c.message + ".\r\n";
      return "+OK\r\n";  // USER, PASS, DELE, QUIT
    });
    s.put("pop3", "on");
    s.put("pop3_srv", "127.0.0.1");
    s.put("pop3_port", std::to_string(server.port()));
    Pop3Session session(deps);
    CommandCommits commits;
    MessageBody start = MessageBody::kNone;
    std::vector<std::string> body;
    bool ok = session.fetchCommandMails(commits, [&](const MailListEntry& entry) {
      start = session.retrieve(entry);
      std::string line;
      while (session.messageLines().nextLine(&line) >= 0) body.push_back(line);
      return start == MessageBody::kCutOff ? MailHandling::kCutOff : MailHandling::kHandled;
    });
    EXPECT_EQ(start, c.start) << c.message;
    EXPECT_EQ(body, c.body) << c.message;
    EXPECT_EQ(ok, c.deleted) << c.message;
    std::vector<std::string> lines = server.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DELE 1"), c.deleted ? 1 : 0) << c.message;
    EXPECT_EQ(lines.back(), "QUIT") << c.message;
  }
}

TEST_F(Pop3SessionTest, RestartPendingStopsTheSession) {
  Mailbox box;
  box.messages = {"Subject: a\r\n\r\n", "Subject: b\r\n\r\n"};
  FakeMailServer server("+OK ready\r\n", box.script());
  s.put("pop3", "on");
  s.put("pop3_srv", "127.0.0.1");
  s.put("pop3_port", std::to_string(server.port()));
  RecordingClient client(deps);
  client.commits.add(0x04 | 0x80);
  client.pop3Session();
  EXPECT_TRUE(client.seen.empty());
}

}  // namespace
}  // namespace zeq
