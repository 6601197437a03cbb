// The control client against a stand-in supplicant socket: replies, events
// passed over while a reply is awaited, requests too long for a command
// refused unsent, replies longer than asked for told apart, silence; and
// the "Wifi Info" body from a status reply holding markup.
#include "services/wpa_control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"
#include "services/wifi_monitor_task.h"
#include "services/wifi_stations.h"
#include "web/wifi_info_body.h"

namespace zeq {
namespace {

// Answers at wpaSocketPath("wlan0") until stopped; records what it got.
class StandInSupplicant {
 public:
  StandInSupplicant() {
    makeDirs(boardPath("/var/wifi"));
    path_ = wpaSocketPath("wlan0");
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval t{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInSupplicant() {
    stop_ = true;
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  void serve() {
    while (!stop_) {
      char buffer[8192];
      sockaddr_un from{};
      socklen_t length = sizeof from;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      std::string request(buffer, size_t(n));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(request);
      }
      auto send = [&](const std::string& text) {
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      };
      if (request == "SILENT") continue;
      if (request == "EVENT FIRST") send("<3>CTRL-EVENT-BSS-ADDED 1 02:00:00:00:00:01");
      if (request == "LONG") {
        send(std::string(100, 'x'));
      } else if (request == "STATUS-VERBOSE") {
        send("wpa_state=COMPLETED\nssid=<img src=x onerror=alert(1)>\nbssid=02:00:00:00:00:01\n");
      } else {
        send("OK\n");
      }
    }
  }
  std::string path_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> got_;
  std::thread thread_;
};

// Runs |body| on a task's thread, as the control client must run.
void inTask(std::function<void()> body) {
  struct BodyTask : Task {
    BodyTask(std::function<void()> b, std::atomic<bool>* d) : Task("WiFi test"), body(std::move(b)), done(d) {}
    void run() override {
      body();
      *done = true;
    }
    std::function<void()> body;
    std::atomic<bool>* done;
  };
  std::atomic<bool> done{false};
  ASSERT_GT((new BodyTask(std::move(body), &done))->start(0x20000), 0);
  ASSERT_TRUE(eventually([&] { return done.load(); }, 30000));
}

TEST(WpaControl, RepliesEventsLengthsAndSilence) {
  StandInSupplicant supplicant;
  inTask([&] {
    WpaControl control(wpaSocketPath("wlan0"));
    ASSERT_TRUE(control.isOpen());
    EXPECT_TRUE(control.commandOk("PING"));
    WpaReply reply = control.request("EVENT FIRST", 32);
    EXPECT_EQ(reply.status, WpaStatus::kReply);
    EXPECT_EQ(reply.text, "OK\n");
    // Longer than asked for: told apart, not taken as an answer.
    EXPECT_EQ(control.request("LONG", 32).status, WpaStatus::kCutReply);
    // One byte over the command room: refused, never sent cut.
    std::string value(kWpaCommandRoom - std::string("SET_NETWORK 0 ").size() + 1, 'v');
    EXPECT_EQ(control.setNetwork("0", value).status, WpaStatus::kTooLong);
    value.pop_back();
    EXPECT_TRUE(control.setNetwork("0", value).ok());
    EXPECT_EQ(control.request("SILENT", 32).status, WpaStatus::kNoReply);
  });
  std::vector<std::string> got = supplicant.got();
  for (const std::string& g : got) EXPECT_LE(g.size(), kWpaCommandRoom) << "a cut or long command was sent";
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[got.size() - 2].size(), kWpaCommandRoom);
}

TEST(WpaControl, TheWifiInfoBodyEscapesTheSupplicantsStatus) {
  StandInSupplicant supplicant;
  MapSettings s;
  s.put("wifi", "off");
  clearWifiStationsForTest();
  WifiStation station;
  station.bssid = "02:00:00:00:00:01";
  station.ssid = "<script>alert(1)</script>";
  addWifiStation(station);
  std::string body;
  WifiMonitorTask monitor(true);  // the supplicant on "wlan0"
  inTask([&] { body = wifiInfoHtml(gatherWifiInfo()); });
  EXPECT_NE(body.find("ssid=&lt;img&nbsp;src=x&nbsp;onerror=alert(1)&gt;"), std::string::npos) << body;
  EXPECT_EQ(body.find("<img"), std::string::npos);
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_NE(body.find("cnt:1"), std::string::npos);
  clearWifiStationsForTest();
}

}  // namespace
}  // namespace zeq
