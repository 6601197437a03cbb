// Commits over the catalogue's table with the owners' effect rows
// registered: result bits, log lines, what the GPIO device sent to the
// driver (a recording platform), the display and syslog rows on
// recording outlets, the backup mail's descriptor, and overlapping commits
// that must take each change once.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/display_commit_effects.h"
#include "core/gpio.h"
#include "core/gpio_commit_effects.h"
#include "core/event_codes.h"
#include "core/logger.h"
#include "core/monitor_log.h"
#include "core/paths.h"
#include "core/recording_platform_for_test.h"
#include "core/support_for_test.h"
#include "core/syslog_commit_effects.h"
#include "core/task.h"
#include "core/tls_startup.h"
#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/commit_effects.h"
#include "params/ptable.h"

namespace zeq {
namespace {

int openFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// What the outlets were asked to do.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> display;
  int syslogStarts = 0;
  std::vector<std::pair<uint32_t, long>> events;
  int notifies = 0;
  bool acceptEvents = true;
  std::vector<std::string> saved;
};

constexpr uint32_t kRelayMask = 1u << GPIO_LINE_RELAY;
constexpr uint32_t kPortLines = 0xfffff;

// The GPIO device's work, read back from the driver calls: the port lines
// switched, the relay (active low), the steady port LED records and the
// status LED records.
struct DriverCalls {
  std::vector<std::tuple<int, bool>> lines;
  std::vector<bool> relay;
  std::vector<int> ledPorts;  // the port whose LEDs were switched off
  int statusLed = 0;
};

DriverCalls driverCalls(RecordingPlatform& board, uint32_t product) {
  DriverCalls out;
  for (const IoctlCall& call : board.allCalls()) {
    if (call.request == GPIO_IOC_LINES_ON || call.request == GPIO_IOC_LINES_OFF) {
      bool on = call.request == GPIO_IOC_LINES_ON;
      uint32_t mask = call.words[0];
      if (mask & kRelayMask) out.relay.push_back(!on);
      for (int line = 0; line < 20; line++) {
        if (mask & kPortLines & (1u << line)) out.lines.emplace_back(line, on);
      }
    } else if (call.request == GPIO_IOC_SET_LEDS && call.words[2] == 1023) {
      out.statusLed++;
    } else if (call.request == GPIO_IOC_SET_LEDS && call.words[1] == 0 && call.words[2] == 0) {
      for (int port = 0; port < 20; port++) {
        PortLedBits bits = portLedMasks(product, port, 0xffffffff);
        if (call.words[0] == (bits.first | bits.second)) out.ledPorts.push_back(port);
      }
    }
  }
  return out;
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-commit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setApplianceRootForTest(root_);
    ASSERT_TRUE(makeDirs(root_ + "/tmp"));
    ASSERT_TRUE(makeDirs(root_ + "/etc"));
    setLogDeviceName("DEV");
    monitorLog().resetForTest();
    ASSERT_EQ(monitorLog().makeDirs(), 1);
    table_ = std::make_unique<ParamTable>(makeCatalogueParams());
    table_->findParam("sw_features")->setInt(int(FEATURE_DISPLAY | FEATURE_RELAY));
    table_->commitParams();
    Recorder* r = &rec_;
    CommitEffects& rows = table_->commitEffects();
    registerGpioCommitEffects(rows);
    registerDisplayCommitEffects(rows, {[r](char a, char b, int mode) {
                                          std::lock_guard<std::mutex> g(r->mutex);
                                          r->display.push_back(std::string{a, b} + ":" + std::to_string(mode));
                                        },
                                        [] { return 0x2; }, [] { return 0x10; }, [] { return 2; }});
    registerTlsCommitEffects(rows);
    registerSyslogCommitEffects(rows, [r] { std::lock_guard<std::mutex> g(r->mutex); r->syslogStarts++; });
    updateCommitHooks([r](CommitHooks& h) {
      h = CommitHooks();
      h.saveParams = [r](ParamTable&, const char* path) {
        std::lock_guard<std::mutex> g(r->mutex);
        r->saved.push_back(path);
        return 0;
      };
    });
    openGpio(kProduct);
  }
  void TearDown() override {
    updateCommitHooks([](CommitHooks& h) { h = CommitHooks(); });
    gpio_.setProduct({});
    gpio_.close();
    monitorLog().resetForTest();
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // The device on the recording platform, for a product with 4 ports, a
  // relay and a display.
  void openGpio(uint32_t product) {
    board_.ledMask = 0xffffffff;
    gpio_.setProduct({product, 1, 4, GpioProduct::kRelay | GpioProduct::kDisplay});
    ASSERT_EQ(gpio_.open(), 1);
    ASSERT_EQ(gpio_.readBoardRecords(), 1);
    board_.clearCalls();
  }
  DriverCalls driver() { return driverCalls(board_, gpio_.product().id); }

  Param* p(const char* name) {
    Param* param = table_->findParam(name);
    EXPECT_NE(param, nullptr) << name;
    return param;
  }
  void set(const char* name, const char* value) {
    Param* param = p(name);
    ASSERT_NE(param, nullptr);
    EXPECT_TRUE(param->validate(value)) << name << " <- " << value;
    param->set(value);
  }
  std::string log() { return readFile(monitorFilePath(0)); }
  void monitorParameters() {
    set("monitoring", "on");
    set("moniflags", "4");
  }

  static constexpr uint32_t kProduct = 300;
  std::string root_;
  RecordingPlatform board_;
  GpioDevice& gpio_ = gpioDevice();
  std::unique_ptr<ParamTable> table_;
  Recorder rec_;
};

TEST_F(CommitTest, ResultBitsByChangeClass) {
  const struct {
    std::vector<std::pair<const char*, const char*>> sets;
    int bits;
  } cases[] = {
      {{}, 0},
      {{{"usb_owner_1", "10.0.0.7"}}, COMMIT_CHANGED},                                  // volatile
      {{{"sys_name", "Lab"}, {"ip_router", "10.0.0.1"}}, 0x87},                          // service + restart
      {{{"relay_on", "on"}}, COMMIT_CHANGED | COMMIT_SAVE},                              // applied at once
      {{{"tql_port", "9300"}}, COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RECONFIGURE},       // services
      {{{"ip_router", "10.0.0.2"}}, COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RESTART},      // restart
      {{{"sys_name", "Lab"}}, 0},                                                        // same value
      {{{"sys_name", "Other"}, {"sys_name", "Lab"}}, 0},                                 // back again
  };
  for (const auto& c : cases) {
    for (const auto& [name, value] : c.sets) p(name)->set(value);
    EXPECT_EQ(table_->commitParams(), c.bits) << (c.sets.empty() ? "nothing" : c.sets[0].first);
    EXPECT_EQ(table_->commitParams(), 0) << "a second commit finds nothing";
  }
}

TEST_F(CommitTest, CommitAndSaveSavesOnlyWhenBit1IsSet) {
  p("usb_owner_1")->set("x");
  EXPECT_EQ(table_->commitAndSave(), COMMIT_CHANGED);
  EXPECT_TRUE(rec_.saved.empty());
  p("sys_name")->set("Lab");
  EXPECT_EQ(table_->commitAndSave(), 0x83);
  ASSERT_EQ(rec_.saved.size(), 1u);
  EXPECT_EQ(rec_.saved[0], "/etc/params.dat");
  // Without a registered file writer saving fails instead of pretending.
  updateCommitHooks([](CommitHooks& h) { h.saveParams = nullptr; });
  EXPECT_EQ(table_->saveParams("/etc/params.dat"), -1);
}

TEST_F(CommitTest, LogLinesOfCommittedChanges) {
  // Logging off: nothing is written.
  set("sys_name", "Quiet");
  table_->commitParams();
  monitorParameters();
  set("sys_name", "Lab 3");
  set("admin_pwd", "verysecret");
  set("usb_owner_2", "10.0.0.7");
  set("ip_router", "10.0.0.1");
  table_->commitParams();
  std::string text = log();
  EXPECT_EQ(text.find("Quiet"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "| PAR     | Parameter: sys_name was changed:\"Lab 3\".\r\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "| PAR     | Parameter: ip_router was changed:\"10.0.0.1\".\r\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "| PAR     | Parameter: hidden parameter admin_pwd was changed.\r\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "| PAR     | Parameter: monitoring was changed:\"On\".\r\n"), 1u) << text;
  EXPECT_EQ(text.find("verysecret"), std::string::npos);
  EXPECT_EQ(text.find("usb_owner_2"), std::string::npos);
  // Without the PAR bit in moniflags nothing more is logged.
  set("moniflags", "1");
  table_->commitParams();
  size_t before = log().size();
  set("sys_name", "Lab 4");
  table_->commitParams();
  EXPECT_EQ(log().size(), before);
}

TEST_F(CommitTest, RelayFollowsItsControlMode) {
  set("relay_ctrl", "stat");
  set("relay_on", "on");
  table_->commitParams();
  // relay_ctrl "stat": the relay is switched off; relay_on has no effect.
  ASSERT_EQ(driver().relay, std::vector<bool>({false}));
  p("relay_eves")->setInt(5);
  table_->commitParams();
  set("relay_ctrl", "fix");
  EXPECT_EQ(table_->commitParams(), COMMIT_CHANGED | COMMIT_SAVE);
  EXPECT_EQ(driver().relay, std::vector<bool>({false, true}));
  EXPECT_EQ(p("relay_eves")->getInt(), 0);
  // The walk took the cleared event bits as well.
  EXPECT_FALSE(p("relay_eves")->changed());
  set("relay_on", "off");
  table_->commitParams();
  EXPECT_EQ(driver().relay, std::vector<bool>({false, true, false}));
  // Status and event parameters switch the relay off in their modes only.
  set("relay_stat_net", "neton");
  table_->commitParams();
  EXPECT_EQ(driver().relay.size(), 3u);
  set("relay_ctrl", "stat");
  table_->commitParams();
  EXPECT_EQ(driver().relay.size(), 4u);
  set("relay_stat_net", "netoff");
  table_->commitParams();
  EXPECT_EQ(driver().relay.size(), 5u);
  set("relay_ctrl", "eve");
  table_->commitParams();
  EXPECT_EQ(driver().relay.size(), 6u);
  set("relay_eve_net", "neton");
  table_->commitParams();
  EXPECT_EQ(driver().relay.size(), 7u);
  EXPECT_FALSE(driver().relay.back());
}

TEST_F(CommitTest, PortPowerLinesAndLeds) {
  set("tql_ppwr_2", "fail");
  table_->commitParams();
  EXPECT_EQ(driver().lines, (std::vector<std::tuple<int, bool>>{{1, false}}));
  EXPECT_TRUE(driver().ledPorts.empty());
  set("tql_ppwr_2", "off");
  table_->commitParams();
  EXPECT_EQ(driver().lines.back(), std::make_tuple(1, false));
  EXPECT_EQ(driver().ledPorts, std::vector<int>({1}));
  set("tql_ppwr_2", "on");
  table_->commitParams();
  EXPECT_EQ(driver().lines.back(), std::make_tuple(1, true));
  EXPECT_EQ(driver().ledPorts.size(), 2u);
  // Beyond the product's 4 ports nothing happens.
  set("tql_ppwr_5", "off");
  table_->commitParams();
  EXPECT_EQ(driver().lines.size(), 3u);
}

TEST_F(CommitTest, DisplayStatusLedAndServices) {
  set("disp_def", "A1");
  set("disp_pwr", "off");
  set("disp_lnk", "off");
  set("tql_sec", "on");
  table_->commitParams();
  EXPECT_EQ(rec_.display, (std::vector<std::string>{"A1:0", "E5:8", "E1:8"}));
  EXPECT_EQ(driver().statusLed, 1);
  rec_.display.clear();
  set("disp_pwr", "on");
  set("disp_lnk", "on");
  set("disp_sdc", "off");
  table_->commitParams();
  EXPECT_EQ(rec_.display, (std::vector<std::string>{"E5:36", "E1:38", "E2:8", "E3:8", "E4:8"}));
  rec_.display.clear();
  set("disp_sdc", "on");
  table_->commitParams();
  EXPECT_EQ(rec_.display, (std::vector<std::string>{"E3:36"}));
  // Each of the four secure settings redraws the status LED once.
  set("sessKeys", "on");
  set("http_allowed", "on");
  set("snmpv1", "off");
  set("tql_sec", "off");
  table_->commitParams();
  EXPECT_EQ(driver().statusLed, 5);
  // Products without a display get none of it.
  p("sw_features")->setInt(0);
  rec_.display.clear();
  set("disp_def", "B2");
  table_->commitParams();
  EXPECT_TRUE(rec_.display.empty());
}

// The fan line of product 295 is active low.
TEST_F(CommitTest, FanFollowsFanOn) {
  gpio_.setProduct({});
  gpio_.close();
  openGpio(295);
  set("fan_on", "on");
  table_->commitParams();
  std::vector<bool> fan;
  for (const IoctlCall& call : board_.allCalls()) {
    if (call.request == GPIO_IOC_LINES_OFF && (call.words[0] & (1u << GPIO_LINE_FAN))) fan.push_back(true);
    if (call.request == GPIO_IOC_LINES_ON && (call.words[0] & (1u << GPIO_LINE_FAN))) fan.push_back(false);
  }
  EXPECT_EQ(fan, std::vector<bool>({true}));
}

TEST_F(CommitTest, SecurityLoadsAndUnloadsTheLegacyProvider) {
  set("security", "2");
  table_->commitParams();
  EXPECT_FALSE(tlsLegacyProviderLoaded());
  set("security", "1");
  table_->commitParams();
  EXPECT_TRUE(tlsLegacyProviderLoaded());
  set("security", "4");
  table_->commitParams();
  EXPECT_TRUE(tlsLegacyProviderLoaded());
  set("security", "3");
  table_->commitParams();
  EXPECT_FALSE(tlsLegacyProviderLoaded());
}

TEST_F(CommitTest, SyslogClientStartsWhenNoTaskRuns) {
  set("syslogng", "on");
  table_->commitParams();
  EXPECT_EQ(rec_.syslogStarts, 0);  // monitoring off, no server
  set("monitoring", "on");
  set("syslogng_srv", "10.0.0.1");
  table_->commitParams();
  EXPECT_EQ(rec_.syslogStarts, 2);  // one per committed syslog parameter
  set("syslogng_port", "1514");
  table_->commitParams();
  EXPECT_EQ(rec_.syslogStarts, 3);
}

// A task standing in for the notification task: it only has to exist.
class NotifyStandIn : public Task {
 public:
  NotifyStandIn() : Task("Notify") {}
  void run() override {
    for (;;) wait(-1);
  }
};

TEST_F(CommitTest, BackupMailHandsOverARewoundCopyOrClosesIt) {
  {
    std::ofstream hid(root_ + "/etc/params.hid");
    hid << " sys_name = before\n";
  }
  Recorder* r = &rec_;
  updateCommitHooks([r](CommitHooks& h) {
    h.recordEvent = [r](uint32_t event, long value) {
      std::lock_guard<std::mutex> g(r->mutex);
      if (!r->acceptEvents) return false;
      r->events.emplace_back(event, value);
      return true;
    };
    h.postNotify = [r](uint32_t, int) { std::lock_guard<std::mutex> g(r->mutex); r->notifies++; };
  });
  auto* notify = new NotifyStandIn;
  int id = notify->start(0x10000);
  ASSERT_GT(id, -1);
  set("notibup_1", "on");
  table_->commitParams();  // the switch itself is mailed too
  ASSERT_EQ(rec_.events.size(), 1u);
  EXPECT_EQ(rec_.events[0].first, NOTIFY_PARAM_BACKUP);
  EXPECT_EQ(rec_.notifies, 1);
  int fd = static_cast<int>(rec_.events[0].second);
  char buffer[64] = {};
  ASSERT_GT(read(fd, buffer, sizeof(buffer) - 1), 0);
  EXPECT_STREQ(buffer, " sys_name = before\n");
  close(fd);

  // Several changes in one commit make one mail.
  set("sys_name", "several");
  set("sys_contact", "desk");
  set("tql_port", "9300");
  set("admin_pwd", "verysecret");
  EXPECT_EQ(table_->commitParams(), 0x83);
  ASSERT_EQ(rec_.events.size(), 2u);
  EXPECT_EQ(rec_.notifies, 2);
  close(static_cast<int>(rec_.events[1].second));

  // A volatile change alone sends nothing.
  set("usb_owner_1", "x");
  table_->commitParams();
  EXPECT_EQ(rec_.events.size(), 2u);

  // Refused events leave no descriptor behind.
  rec_.acceptEvents = false;
  int before = openFdCount();
  for (int i = 0; i < 5; i++) {
    set("sys_name", i % 2 ? "a" : "b");
    table_->commitParams();
  }
  EXPECT_EQ(openFdCount(), before);
  EXPECT_EQ(rec_.events.size(), 2u);

  postToTask(id, staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  // Without the task there is no mail at all.
  rec_.acceptEvents = true;
  set("sys_name", "c");
  table_->commitParams();
  EXPECT_EQ(rec_.events.size(), 2u);
}

TEST_F(CommitTest, OverlappingCommitsTakeEveryChangeOnce) {
  monitorParameters();
  table_->commitParams();
  for (int round = 0; round < 4; round++) {
    board_.clearCalls();
    const char* power = round % 2 ? "on" : "off";
    std::string filter = "10.0." + std::to_string(round) + ".0/24";
    std::atomic<bool> writing{true};
    std::vector<int> bits(2, 0);
    std::vector<std::thread> committers;
    for (int t = 0; t < 2; t++) {
      committers.emplace_back([&, t] {
        while (writing) bits[t] |= table_->commitParams();
        bits[t] |= table_->commitParams();
      });
    }
    std::thread writer([&] {
      for (int i = 1; i <= 64; i++) {
        table_->findParam("ip_filter_", -1, i)->set(filter.c_str());
        if (i <= 4) table_->findParam("tql_ppwr_", -1, i)->set(power);
      }
      writing = false;
    });
    writer.join();
    for (auto& t : committers) t.join();
    EXPECT_EQ(table_->commitParams(), 0);
    EXPECT_EQ((bits[0] | bits[1]) & COMMIT_RESTART, COMMIT_RESTART);
    // Each port's line exactly once, with the new state.
    std::map<int, int> perLine;
    for (const auto& [line, on] : driver().lines) {
      perLine[line]++;
      EXPECT_EQ(on, round % 2 == 1);
    }
    EXPECT_EQ(perLine, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}})) << "round " << round;
    // Each filter entry logged exactly once.
    std::string text = log();
    for (int i = 1; i <= 64; i++) {
      std::string line = "Parameter: ip_filter_" + std::to_string(i) + " was changed:\"" + filter + "\".";
      ASSERT_EQ(countOf(text, line), 1u) << line;
    }
  }
}

}  // namespace
}  // namespace zeq
