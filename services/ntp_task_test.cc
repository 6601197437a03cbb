// The SNTP client: its request, which replies count (table and fuzz), the
// time-zone texts of every selectable zone as the C library reads them, and
// whole exchanges against chronyd and a scripted server in a private network.
#include "services/ntp_task.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/net_interface.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/private_network_for_test.h"
#include "core/support_for_test.h"
#include "params/catalogue.h"
#include "params/ptable.h"
#include "services/time_zone.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// A chronyd reply (local stratum 8) to the request, as it came.
const char kChronydReply[] =
    "0c0804e600000000000000007f7f0101eec89918d14a368d0000000000000000eec8991ac0f56d9d"
    "eec8991ac195f67a";

std::vector<uint8_t> fromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(uint8_t(strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> reply(uint8_t first, uint8_t stratum, uint32_t transmit, int length = 48) {
  std::vector<uint8_t> r(size_t(length), 0);
  r[0] = first;
  r[1] = stratum;
  r[40] = uint8_t(transmit >> 24);
  r[41] = uint8_t(transmit >> 16);
  r[42] = uint8_t(transmit >> 8);
  r[43] = uint8_t(transmit);
  return r;
}

TEST(Sntp, RequestIsVersionOneClientPollFour) {
  uint8_t request[kSntpPacketSize];
  memset(request, 0xff, sizeof request);
  buildSntpRequest(request);
  std::vector<uint8_t> expected(48, 0);
  expected[0] = 0x0b;
  expected[2] = 4;
  EXPECT_EQ(std::vector<uint8_t>(request, request + 48), expected);
}

TEST(Sntp, OnlyASynchronisedServerReplyCounts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    bool counts;
    uint32_t seconds;
  } cases[] = {
      {"server, stratum 2", reply(0x1c, 2, 3908988800u), true, 1700000000u},
      {"the epoch", reply(0x24, 1, 2208988800u), true, 0},
      {"before 1970 wraps", reply(0x24, 1, 2208988799u), true, 0xffffffffu},
      {"stratum 15", reply(0x24, 15, 3908988800u), true, 1700000000u},
      {"68 bytes", reply(0x24, 2, 3908988800u, 68), false, 0},
      {"47 bytes", reply(0x24, 2, 3908988800u, 47), false, 0},
      {"unsynchronised (LI 3)", reply(0xe4, 2, 3908988800u), false, 0},
      {"kiss-o'-death (stratum 0)", reply(0x24, 0, 3908988800u), false, 0},
      {"stratum 16", reply(0x24, 16, 3908988800u), false, 0},
      {"client mode", reply(0x23, 2, 3908988800u), false, 0},
      {"broadcast mode", reply(0x25, 2, 3908988800u), false, 0},
      {"no transmit time", reply(0x24, 2, 0), false, 0},
      {"chronyd", fromHex(kChronydReply), true, 0xeec8991au - 2208988800u},
  };
  for (const Case& c : cases) {
    uint32_t seconds = 12345;
    EXPECT_EQ(readSntpReply(c.datagram.data(), int(c.datagram.size()), &seconds), c.counts)
        << c.what;
    if (c.counts) {
      EXPECT_EQ(seconds, c.seconds) << c.what;
    }
  }
}

TEST(SntpFuzz, RandomAndMutatedRepliesAreReadSafely) {
  const unsigned seed = unsigned(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<uint8_t> base = fromHex(kChronydReply);
  int counted = 0;
  for (int round = 0; round < 20000; round++) {
    std::vector<uint8_t> d;
    switch (round % 4) {
      case 0:  // random bytes of a random length up to 3999
        d.resize(random() % 4000);
        for (auto& b : d) b = uint8_t(random());
        break;
      case 1:  // the reply cut at every length
        d.assign(base.begin(), base.begin() + long(round / 4 % (base.size() + 1)));
        break;
      default:  // flipped bytes
        d = base;
        for (int i = 0; i < 1 + int(random() % 4); i++) d[random() % d.size()] ^= uint8_t(random());
        break;
    }
    // Exactly-sized copies, so the sanitizers see any read past the end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[d.size() + 1]);
    if (!d.empty()) memcpy(copy.get(), d.data(), d.size());
    uint32_t seconds = 0;
    if (readSntpReply(d.empty() ? nullptr : copy.get(), int(d.size()), &seconds)) {
      counted++;
      ASSERT_EQ(d.size(), 48u);
      ASSERT_EQ(d[0] & 7, 4);
      ASSERT_NE(d[0] >> 6, 3);
      ASSERT_TRUE(d[1] >= 1 && d[1] <= 15);
    }
  }
  uint32_t seconds = 0;
  EXPECT_FALSE(readSntpReply(nullptr, 0, &seconds));
  EXPECT_GT(counted, 0);
}

TEST(TimeZone, TheExamplesAndTheQuotedShortName) {
  struct Case {
    const char* keyword;
    const char* offset;
    const char* tz;
  } cases[] = {
      {"CET/CEST (EU)", "UTC+1:00 EU", "CET-1CEST,M3.5.0,M10.5.0"},
      {"NST/NDT (StJohns)", "UTC-3:30 StJohns", "NST3:30NDT,M3.2.0,M11.1.0"},
      {"IST", "UTC+5:30", "IST-5:30"},
      {"LHST (Lord Howe Island)", "UTC+10:30 Lord Howe Island", "LHST-10:30LHST,M10.5.0,M3.5.0"},
      {"GMT/BST (EU)", "UTC+0:00 EU", "GMT0BST,M3.5.0,M10.5.0"},
      {"JST", "UTC+9:00", "JST-9"},
      {"CT", "UTC+8:00", "<+08>-8"},
      {"X/Y (us)", "UTC-5:00 us", "<-05>5<-04>,M3.2.0,M11.1.0"},
      {"", "UTC+1:00", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(timeZoneText(c.keyword, c.offset), c.tz) << c.keyword;
}

long offsetAt(const char* tz, int month) {
  setenv("TZ", tz, 1);
  tzset();
  struct tm t = {};
  t.tm_year = 124;
  t.tm_mon = month;
  t.tm_mday = 15;
  t.tm_hour = 12;
  time_t when = timegm(&t);
  struct tm local;
  localtime_r(&when, &local);
  return local.tm_gmtoff;
}

TEST(TimeZone, EverySelectableZoneIsReadAsItsOffsetAndItsDaylightHour) {
  int selectable = 0;
  for (const ChoiceRow& row : timeZoneChoices()) {
    if (strcmp(row.keyword, "optgroup") == 0) continue;
    selectable++;
    ASSERT_NE(row.extra, nullptr) << row.keyword;
    std::string tz = timeZoneText(row.keyword, row.extra);
    int hours = 0, minutes = 0;
    sscanf(row.extra, "UTC%d:%d", &hours, &minutes);
    long offset = hours * 3600L + (hours < 0 || row.extra[3] == '-' ? -minutes : minutes) * 60L;
    bool hasRule = tz.find(',') != std::string::npos;
    std::multiset<long> expected = {offset, hasRule ? offset + 3600 : offset};
    std::multiset<long> seen = {offsetAt(tz.c_str(), 0), offsetAt(tz.c_str(), 6)};
    EXPECT_EQ(seen, expected) << row.keyword << " -> " << tz;
  }
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(selectable, 188);
}

// A platform that records clock settings and answers the RTC.
class ClockPlatform : public Platform {
 public:
  ClockPlatform() { setPlatformForTest(this); }
  ~ClockPlatform() override { setPlatformForTest(nullptr); }
  int openDevice(const char* path, int flags) override {
    (void)flags;
    if (strcmp(path, "/dev/rtc0") != 0) return -1;
    return ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    (void)fd;
    if (request != RTC_SET_TIME) return -1;
    const rtc_time* t = static_cast<const rtc_time*>(arg);
    char line[64];
    snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1,
             t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    std::lock_guard<std::mutex> lock(mutex);
    rtc.push_back(line);
    return 0;
  }
  int close(int fd) override { return ::close(fd); }
  int setSystemClock(time_t seconds) override {
    std::lock_guard<std::mutex> lock(mutex);
    clock.push_back(seconds);
    return 0;
  }
  std::mutex mutex;
  std::vector<time_t> clock;
  std::vector<std::string> rtc;
};

std::atomic<uint64_t> fakeTicks{1000};
uint64_t readFakeTicks() { return fakeTicks.load(); }

void setParam(const char* name, const char* value) {
  Param* p = paramTable().findParam(name);
  ASSERT_NE(p, nullptr) << name;
  ASSERT_NE(p->set(value), 0) << name << "=" << value;
  paramTable().commitParams();
}

// A scripted SNTP server in namespace |ns| on 10.0.0.1:123: answers each
// request with the next datagram of |replies| (from |fromPort|), counts the
// requests and keeps the first one.
struct ScriptedServer {
  std::atomic<int> requests{0};
  std::vector<uint8_t> firstRequest;
  int requestSourcePort = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> bound{false};
  std::thread thread;

  void start(const std::string& ns, std::vector<std::vector<uint8_t>> replies, int fromPort) {
    thread = std::thread([this, ns, replies, fromPort] {
      int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      setns(target, CLONE_NEWNET);
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int answer = fromPort == 123 ? s : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      setns(self, CLONE_NEWNET);
      ::close(self);
      ::close(target);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(123);
      inet_pton(AF_INET, "10.0.0.1", &a.sin_addr);
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      if (answer != s) {
        a.sin_port = htons(uint16_t(fromPort));
        bind(answer, reinterpret_cast<sockaddr*>(&a), sizeof a);
      }
      bound.store(true);
      size_t next = 0;
      while (!stop.load()) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        uint8_t in[512];
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(s, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) continue;
        if (requests.load() == 0) {
          firstRequest.assign(in, in + n);
          requestSourcePort = ntohs(from.sin_port);
        }
        requests++;
        if (next < replies.size()) {
          const auto& r = replies[next++];
          sendto(answer, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
      }
      ::close(s);
      if (answer != s) ::close(answer);
    });
    // Requests sent before the server listens would be lost.
    EXPECT_TRUE(eventually([this] { return bound.load(); }));
  }
  ~ScriptedServer() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

class NtpNetns : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

  void network() {
    ns_ = "zeqn" + std::to_string(getpid());
    ASSERT_EQ(shellQuiet("ip netns add " + ns_ + " && ip link set peer0 netns " + ns_ +
                         " && ip addr add 10.0.0.2/24 dev eth0 && ip -n " + ns_ +
                         " addr add 10.0.0.1/24 dev peer0 && ip -n " + ns_ +
                         " link set peer0 up && ip -n " + ns_ + " link set lo up"),
              0);
    setParam("ntp", "on");
    setParam("ntp_server", "10.0.0.1");
    setParam("ntp_tzone", "JST");
    setParam("ntp_update", "60");
    eth0_.setName("eth0");
    ASSERT_EQ(eth0_.open(), 1);
  }
  void startTask() {
    task_ = new NtpTask(&eth0_, nullptr, readFakeTicks);
    task_->setReplyTimeoutTicks(100);
    ASSERT_GT(task_->start(0x8000), 0);
  }
  void end() {
    if (task_ != nullptr) {
      int id = task_->id();
      task_->post(staticTaskMessages[MSG_EXIT]);
      EXPECT_TRUE(eventually([&] { return taskSlotOf(task_) == kTaskSlots || id < 0; }));
    }
    shellQuiet("ip netns del " + ns_);
    unsetenv("TZ");
    tzset();
  }
  size_t rtcCount() {
    std::lock_guard<std::mutex> lock(platform_.mutex);
    return platform_.rtc.size();
  }
  size_t clockCount() {
    std::lock_guard<std::mutex> lock(platform_.mutex);
    return platform_.clock.size();
  }

  std::string ns_;
  NetInterface eth0_;
  ClockPlatform platform_;
  NtpTask* task_ = nullptr;
};

TEST_F(NtpNetns, ScriptedRepliesSetTheClockOnlyWhenTheyCount) {
  inPrivateNetwork([&] {
    network();
    ScriptedServer server;
    server.start(ns_, {reply(0x24, 2, 3908988800u)}, 123);
    startTask();
    ASSERT_TRUE(eventually([&] { return rtcCount() == 1; }));
    {
      std::lock_guard<std::mutex> lock(platform_.mutex);
      EXPECT_EQ(platform_.clock, std::vector<time_t>{1700000000});
      ASSERT_EQ(platform_.rtc.size(), 1u);
      EXPECT_EQ(platform_.rtc[0], "2023-11-15 07:13:20");  // JST
    }
    EXPECT_EQ(server.firstRequest, std::vector<uint8_t>({0x0b, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_GE(server.requestSourcePort, 1024);
    EXPECT_TRUE(paramTable().findParam("ntp_done")->isTrue());
    // The next request only ntp_update (60 s) later on the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.requests.load(), 1);
    fakeTicks += 5900;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.requests.load(), 1);
    fakeTicks += 200;
    EXPECT_TRUE(eventually([&] { return server.requests.load() == 2; }));
    end();
  });
}

TEST_F(NtpNetns, RepliesThatDoNotCountSetNothingAndRetryIn15Seconds) {
  inPrivateNetwork([&] {
    network();
    ScriptedServer server;
    server.start(ns_,
                 {reply(0x24, 2, 3908988800u, 68), reply(0xe4, 2, 3908988800u),
                  reply(0x24, 0, 3908988800u), reply(0x23, 2, 3908988800u), reply(0x24, 2, 0)},
                 123);
    ScriptedServer otherPort;
    startTask();
    for (int request = 1; request <= 5; request++) {
      ASSERT_TRUE(eventually([&] { return server.requests.load() == request; })) << request;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(server.requests.load(), request);
      fakeTicks += 1500;
    }
    EXPECT_EQ(clockCount(), 0u);
    end();
  });
}

TEST_F(NtpNetns, AReplyFromAnotherPortSetsNothing) {
  inPrivateNetwork([&] {
    network();
    ScriptedServer server;
    server.start(ns_, {reply(0x24, 2, 3908988800u)}, 1230);
    startTask();
    ASSERT_TRUE(eventually([&] { return server.requests.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(clockCount(), 0u);
    end();
  });
}

TEST_F(NtpNetns, ChronydSetsTheClockAndAnUnsynchronisedOneDoesNot) {
  if (system("command -v chronyd >/dev/null") != 0) GTEST_SKIP() << "needs chronyd";
  inPrivateNetwork([&] {
    network();
    char dirTemplate[] = "/tmp/zeq-chrony-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    auto runChronyd = [&](bool local) {
      FILE* f = fopen((dir + "/chrony.conf").c_str(), "w");
      // A pid file per run: chronyd cannot remove its own once it has
      // dropped its privileges.
      fprintf(f, "%sallow 10.0.0.0/24\nbindaddress 10.0.0.1\npidfile %s/chronyd-%d.pid\n"
                 "driftfile %s/drift\ncmdport 0\n",
              local ? "local stratum 8\n" : "", dir.c_str(), local ? 1 : 0, dir.c_str());
      fclose(f);
      std::string command = "ip netns exec " + ns_ + " chronyd -d -x -f " + dir +
                            "/chrony.conf >" + dir + "/chronyd.log 2>&1 & echo $! >" + dir +
                            "/pid";
      ASSERT_EQ(system(command.c_str()), 0);
    };
    auto stopChronyd = [&] {
      int pid = atoi(readFile(dir + "/pid").c_str());
      if (pid <= 0) return;
      kill(pid, SIGTERM);
      EXPECT_TRUE(eventually([pid] { return kill(pid, 0) != 0; }, 5000));
    };
    runChronyd(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    startTask();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(clockCount(), 0u) << "an unsynchronised server set the clock";
    stopChronyd();
    runChronyd(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    fakeTicks += 1500;  // the retry
    ASSERT_TRUE(eventually([&] { return rtcCount() == 1; }, 10000))
        << readFile(dir + "/chronyd.log");
    {
      std::lock_guard<std::mutex> lock(platform_.mutex);
      ASSERT_EQ(platform_.clock.size(), 1u);
      EXPECT_LE(llabs(int64_t(platform_.clock[0]) - int64_t(time(nullptr))), 2);
    }
    end();
    stopChronyd();
    shellQuiet("rm -rf " + dir);
  });
}

}  // namespace
}  // namespace zeq
