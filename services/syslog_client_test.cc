// The syslog client against a peer socket on the loopback: the headers of
// both formats, the banners after a connect, the lines of the logging
// tasks, the goodbye when the switch goes off through the registered commit
// rows, a start at run time after a start-up without syslog, and a peer
// that stops reading (the write bound, the lost connection, the dropped
// count) while the loggers go on without waiting.
#include "services/syslog_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/commit_effect.h"
#include "core/device_info.h"
#include "core/logger.h"
#include "core/loopback_peer_for_test.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "core/syslog_commit_effects.h"
#include "core/syslog_queue.h"
#include "core/task.h"
#include "params/product_info.h"

namespace zeq {
namespace {

TEST(SyslogHeader, BothFormats) {
  SyslogStamp stamp;
  stamp.taskId = 7;
  stamp.ticks = 123456;
  stamp.when = 1780000000;  // 2026-05-28T20:26:40Z
  SyslogHeaderSource source;
  source.deviceName = "zeqhub-10417";
  source.tag = "zeqhub-10417";
  source.ipv4 = "192.168.77.2";
  source.messageCounter = 12;
  char out[256];
  source.ietf = true;
  // UTC whatever the zone.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  formatSyslogHeader(out, sizeof out, 13, source, stamp);
  EXPECT_STREQ(out, "<13>1 2026-05-28T20:26:40Z 192.168.77.2 zeqhub-10417 7 ID12 - ");
  stamp.taskId = -1;
  formatSyslogHeader(out, sizeof out, 45, source, stamp);
  EXPECT_STREQ(out, "<45>1 2026-05-28T20:26:40Z 192.168.77.2 zeqhub-10417 - ID12 - ");
  // RFC 3164 keeps the local time.
  source.ietf = false;
  formatSyslogHeader(out, sizeof out, 13, source, stamp);
  EXPECT_STREQ(out, "<13>May 28 22:26:40 zeqhub-10417 zeqhub-10417:  0:   1234.56| ");
  stamp.taskId = 42;
  stamp.when = 1767312000;  // 2026-01-02T00:00:00Z, 01:00 in the zone
  formatSyslogHeader(out, sizeof out, 13, source, stamp);
  EXPECT_STREQ(out, "<13>Jan  2 01:00:00 zeqhub-10417 zeqhub-10417: 42:   1234.56| ");
  // A small room is never overrun.
  char small[10];
  EXPECT_EQ(formatSyslogHeader(small, sizeof small, 13, source, stamp), 9);
  EXPECT_EQ(strlen(small), 9u);
  unsetenv("TZ");
  tzset();
}

// A listening peer whose accepted connections the test reads line by line.
class Peer {
 public:
  explicit Peer(int receiveBuffer = 0) : listener_(receiveBuffer) { port = listener_.port(); }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool accept(int ms = 20000) {
    int fd = listener_.accept(ms);
    if (fd < 0) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    buffered_.clear();
    return true;
  }
  // The next line (LF-framed), "" on the end or after |ms|.
  std::string line(int ms = 20000) {
    for (;;) {
      size_t eol = buffered_.find('\n');
      if (eol != std::string::npos) {
        std::string out = buffered_.substr(0, eol + 1);
        buffered_.erase(0, eol + 1);
        return out;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) return "";
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffered_.append(chunk, size_t(n));
    }
  }
  int port = 0;

 private:
  LoopbackListener listener_;
  int fd_ = -1;
  std::string buffered_;
};

class Rows : public CommitEffectRegistry {
 public:
  void add(CommitEffectRow row) override { rows.push_back(row); }
  std::vector<CommitEffectRow> rows;
};

class SyslogClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.put("monitoring", "on");
    settings_.put("syslogng", "on");
    settings_.put("syslogngdbg", "off");
    settings_.put("syslogng_srv", "127.0.0.1");
    settings_.put("syslogng_ietf", "on");
    settings_.put("syslogng_ssl", "off");
    settings_.put("ip_addr", "192.168.77.2");
    settings_.put("dns", "off");
    DeviceIdentity id;
    id.productName = "ZEQ Hub 4";
    id.productId = 319;
    id.year = 2024;
    id.month = 3;
    id.serial = 10417;
    setDeviceIdentity(id);
    registerSyslogCommitEffects(rows_, [] { startSyslogNg(0); });
  }
  void TearDown() override {
    settings_.put("syslogng", "off");
    postToTasksNamed("SysLogNg", staticTaskMessages[MSG_RECONFIGURE]);
    EXPECT_TRUE(eventually([] { return syslogNgState() == SYSLOG_DONE || syslogNgState() == SYSLOG_PREINIT; }));
  }
  // A commit of |name| through the registered rows.
  void commit(const char* name) {
    for (CommitEffectRow& row : rows_.rows) {
      if (std::string(name).rfind(row.name, 0) == 0) row.effect(name, settings_);
    }
  }

  MapSettings settings_;
  Rows rows_;
};

TEST_F(SyslogClientTest, BannersLinesAndGoodbye) {
  Peer peer;
  settings_.put("syslogng_port", std::to_string(peer.port));
  // Before start-up's step a commit starts nothing.
  commit("syslogng");
  EXPECT_EQ(syslogNgState(), SYSLOG_PREINIT);
  ASSERT_EQ(startSyslogNg(1), 1);
  ASSERT_TRUE(peer.accept());
  const std::string name = productInfo().default_name;
  std::string first = peer.line();
  EXPECT_EQ(first.rfind("<45>1 ", 0), 0u) << first;
  // The client's own lines name its own task.
  int self = -1;
  forEachTask([](int, Task* t, void* out) {
    if (strcmp(t->name(), "SysLogNg") == 0) *static_cast<int*>(out) = t->id();
  }, &self);
  EXPECT_NE(first.find(" " + name + " " + std::to_string(self) + " ID0 - "), std::string::npos) << first;
  EXPECT_NE(first.find(" 192.168.77.2 " + name + " "), std::string::npos) << first;
  EXPECT_NE(first.find(" ID0 - "), std::string::npos) << first;
  EXPECT_NE(first.find("### SysLogNg " + name + " 192.168.77.2 alive:"), std::string::npos) << first;
  std::string second = peer.line();
  EXPECT_NE(second.find(" ID1 - "), std::string::npos) << second;
  EXPECT_NE(second.find("### ZEQ Hub 4 SN:31920240310417 dbg:"), std::string::npos) << second;
  EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
  // The forwarding starts once the banners are out.
  ASSERT_TRUE(eventually([] { return syslogQueue().forwarding(); }));
  mprintf(STA, "t", 77, "hello %d", 1);
  std::string line = peer.line();
  // Logged outside a task: PROCID "-"; the monitor line with its CR LF.
  EXPECT_NE(line.find(" - ID2 - "), std::string::npos) << line;
  EXPECT_NE(line.find("   77: "), std::string::npos) << line;
  EXPECT_NE(line.find("| STA     | hello 1\r\n"), std::string::npos) << line;

  // Off through the rows: the last line is the goodbye, then the end.
  settings_.put("syslogng", "off");
  commit("syslogng");
  std::string last = peer.line();
  EXPECT_NE(last.find("### ZEQ Hub 4 192.168.77.2 time to go\r\n"), std::string::npos) << last;
  EXPECT_EQ(peer.line(2000), "");
  EXPECT_TRUE(eventually([] { return syslogNgState() == SYSLOG_DONE; }));
  EXPECT_FALSE(syslogQueue().forwarding());

  // On again at run time: the rows start a new client.
  settings_.put("syslogng", "on");
  commit("syslogng");
  ASSERT_TRUE(peer.accept());
  EXPECT_NE(peer.line().find("### SysLogNg "), std::string::npos);
}

TEST_F(SyslogClientTest, APeerThatStopsReadingCostsTheLoggersNothing) {
  Peer peer(4096);
  settings_.put("syslogng_port", std::to_string(peer.port));
  settings_.put("syslogng_ietf", "off");
  ASSERT_EQ(startSyslogNg(1), 1);
  ASSERT_TRUE(peer.accept());
  EXPECT_NE(peer.line().find("### SysLogNg "), std::string::npos);
  ASSERT_TRUE(eventually([] { return syslogQueue().forwarding(); }));
  // Nothing is read from here on: the client's writes fill the buffers and
  // then time out; the loggers never wait for it.
  const std::string text(400, 'y');
  auto longest = std::chrono::milliseconds(0);
  auto started = std::chrono::steady_clock::now();
  uint64_t droppedBefore = syslogQueue().dropped();
  while (syslogNgState() != SYSLOG_CONNECTION_LOST &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(120)) {
    auto before = std::chrono::steady_clock::now();
    mprintf(STA, "t", 1, "%s", text.c_str());
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - before));
    usleep(200);
  }
  EXPECT_EQ(syslogNgState(), SYSLOG_CONNECTION_LOST);
  EXPECT_GT(syslogQueue().dropped(), droppedBefore);
  EXPECT_LT(longest.count(), 2000);
  // The client connects again at its next check; the listener still accepts.
  ASSERT_TRUE(peer.accept(40000));
  EXPECT_EQ(peer.line().rfind("<45>", 0), 0u);
}

}  // namespace
}  // namespace zeq
