#include "services/notify_mailer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/monitor_log.h"
#include "core/paths.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "services/fake_mail_server_for_test.h"
#include "services/notify_mail.h"
#include "params/ptable.h"

namespace zeq {
namespace {

TEST(NotifyMailer, CategoriesGiveSubjectAndRecipients) {
  MapSettings s;
  s.put("notisys_1", "on");
  s.put("notiusb_2", "on");
  s.put("notistat_1", "on");
  s.put("notibup_2", "on");
  s.put("notisdcard_1", "on");
  struct {
    uint32_t events;
    const char* sdFeature;
    const char* subject;
    bool first, second;
  } cases[] = {
      {NOTIFY_RESTART, "0", "Restart", true, false},
      {NOTIFY_POWER_SUPPLY | NOTIFY_NETWORK_LINK, "0", "Power supply", true, false},
      {NOTIFY_NETWORK_LINK, "0", "Network link", true, false},
      {NOTIFY_OVERHEAT, "0", "System warning", true, false},
      {NOTIFY_PORT_POWER_CUT, "0", "System warning", true, false},
      {NOTIFY_USB_ATTACHED | NOTIFY_POWER_SUPPLY, "0", "USB devices changed", true, true},  // the later wins
      {NOTIFY_USB_CONNECTED, "0", "USB devices status changed", false, true},
      {NOTIFY_SD_REMOVED | NOTIFY_SD_INSERTED, "2097152", "SDCard is plugged out", true, false},
      {NOTIFY_SD_WRITE_PROTECTED, "2097152", "SDCard is unusable", true, false},
      {NOTIFY_SD_INSERTED, "0", "", false, false},  // no SD card on this product
      {NOTIFY_STATUS_MAIL, "0", "status information", true, false},
      {NOTIFY_PARAM_BACKUP, "0", "Parameter backup", false, true},
  };
  for (const auto& c : cases) {
    s.put("sw_features", c.sdFeature);
    bool first = false, second = false;
    EXPECT_EQ(NotifyMailer::eventSubjectText(c.events, &first, &second), c.subject) << std::hex << c.events;
    EXPECT_EQ(first, c.first) << std::hex << c.events;
    EXPECT_EQ(second, c.second) << std::hex << c.events;
  }
}

TEST(NotifyMailer, CountsEachRecipient) {
  FakeMailServer server("220 fake\r\n", [](const std::string& line) -> std::string {
    if (line == "DATA") return "354 go\r\n";
    if (line.rfind("RCPT", 0) == 0 && line.find("second") != std::string::npos) return "550 no\r\n";
    return "250 OK\r\n";
  });
  // The USB list reads the global table, which registers itself as the
  // settings on first use: made first, so that the test's stay.
  paramTable();
  MapSettings s;
  s.put("smtp_srv", "127.0.0.1");
  s.put("smtp_port", std::to_string(server.port()));
  s.put("smtp_secure", "---");
  s.put("mailto_1", "first@example.test");
  s.put("mailto_2", "second@example.test");
  s.put("notisys_1", "on");
  s.put("notisys_2", "on");
  NotifyMailer mailer(NotifyMailerDeps{{nullptr, [] { return uint64_t(100000); }}, nullptr, nullptr});
  EXPECT_EQ(mailer.sendEventMail(NOTIFY_RESTART), 1);
  // One refused recipient fails the mail for both.
  EXPECT_EQ(mailer.status().mailsFailed[0].load(), 1);
  EXPECT_EQ(mailer.status().mailsFailed[1].load(), 1);
  s.put("mailto_2", "");
  EXPECT_EQ(mailer.sendEventMail(NOTIFY_RESTART), 1);
  EXPECT_EQ(mailer.status().mailsSent[0].load(), 1);
  EXPECT_EQ(mailer.status().mailsSent[1].load(), 0);
  s.put("notisys_1", "off");
  EXPECT_EQ(mailer.sendEventMail(NOTIFY_RESTART), 0);  // nobody asks for it
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

class MonitorMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paramTable();
    settings_ = std::make_unique<MapSettings>();
    setLogDeviceName("unitbox");
    dir_ = boardPath("/var/moni/monitor");
    ASSERT_EQ(system(("mkdir -p " + dir_ + " && rm -f " + dir_ + "/unitbox_*.log").c_str()), 0);
  }
  void TearDown() override { system(("rm -f " + dir_ + "/unitbox_*.log").c_str()); }
  void write(int index, const std::string& text, time_t mtime) {
    std::string path = monitorFilePath(index);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  std::string send(int index, const char* limitKiB) {
    FakeMailServer server("220 fake\r\n", [](const std::string& line) -> std::string {
      return line == "DATA" ? "354 go\r\n" : "250 OK\r\n";
    });
    MapSettings& s = *settings_;
    s.put("smtp_srv", "127.0.0.1");
    s.put("smtp_port", std::to_string(server.port()));
    s.put("smtp_secure", "---");
    s.put("monimailto", "moni@example.test");
    s.put("monimailsub", "%p: %N %E");
    s.put("smtp_limit", limitKiB);
    NotifyMailer mailer(NotifyMailerDeps{{nullptr, [] { return uint64_t(100000); }, &status_}, nullptr, nullptr});
    EXPECT_EQ(mailer.sendMonitorMail(index), 1);
    return server.data();
  }
  std::unique_ptr<MapSettings> settings_;
  std::string dir_;
  MailStatus status_;  // what the mailers of the test counted
};

TEST_F(MonitorMailTest, OneFileIsTheBannerAndItsBytes) {
  write(3, "first line\r\n.starts with a dot\r\n", 1000);
  std::string data = send(3, "0");
  // The monitor page shows what went.
  EXPECT_EQ(status_.monitorMailsSent.load(), 1);
  EXPECT_EQ(status_.monitorMailsFailed.load(), 0);
  size_t body = data.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(data.find("Monitor", body), std::string::npos);
  EXPECT_NE(data.find("first line\r\n..starts with a dot\r\n"), std::string::npos) << data;
}

TEST_F(MonitorMailTest, AllFilesNewestFirstWithinTheLimit) {
  std::string older, newer;
  for (int n = 0; n < 30; n++) older += "older line " + std::to_string(n) + " " + std::string(40, 'o') + "\r\n";
  for (int n = 0; n < 30; n++) newer += "newer line " + std::to_string(n) + " " + std::string(40, 'n') + "\r\n";
  write(0, older, 1000);
  write(1, newer, 2000);
  std::string data = send(-1, "1");
  size_t start = data.find("newer line 0 ");
  ASSERT_NE(start, std::string::npos) << data;
  EXPECT_EQ(data.find("older line"), std::string::npos);  // the newest file fills the 1 KiB
  std::string content = data.substr(start);
  // The content ends at a line end, within the limit (the client adds the
  // blank lines of the data's end).
  while (content.size() >= 2 && content.compare(content.size() - 2, 2, "\r\n") == 0 &&
         content.size() >= 4 && content.compare(content.size() - 4, 2, "\r\n") == 0) {
    content.resize(content.size() - 2);
  }
  EXPECT_LE(content.size(), 1024u);
  EXPECT_GT(content.size(), 900u);
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  EXPECT_LE(data.size(), 1024u + 4096u + 400u);  // banner and header lines in the 4096
}

}  // namespace
}  // namespace zeq
