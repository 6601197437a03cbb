#include "core/timer_task.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings_for_test.h"
#include "core/shutdown_task.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(DailyJobs, Gates) {
  const uint64_t kUp = kDailyJobMinUptime + 100;
  struct Case {
    uint64_t uptime;
    int year, hour, lastHour, restartHour, snmpHour;
    DailyAction action;
  } cases[] = {
      {kUp, 2023, 3, 24, 3, 24, DailyAction::kReboot},
      {kDailyJobMinUptime, 2023, 3, 24, 3, 24, DailyAction::kNone},  // uptime not yet past
      {kUp, 2021, 3, 24, 3, 24, DailyAction::kNone},                 // implausible clock
      {kUp, 2022, 3, 24, 3, 24, DailyAction::kReboot},
      {kUp, 2023, 3, 3, 3, 24, DailyAction::kNone},                  // same hour as last pass
      {kUp, 2023, 4, 3, 3, 24, DailyAction::kUpdateLastHour},
      {kUp, 2023, 5, 24, 3, 5, DailyAction::kSnmpRestart},
      {kUp, 2023, 5, 24, 5, 5, DailyAction::kReboot},                // the reboot wins
      {kUp, 2023, 5, 24, 24, 24, DailyAction::kNone},                // both off
      {kUp, 2023, 5, 24, 99, -1, DailyAction::kNone},
      {kUp, 2023, 7, 24, 24, 5, DailyAction::kUpdateLastHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "uptime " << c.uptime << " year " << c.year << " hour " << c.hour
                                    << " last " << c.lastHour << " restart " << c.restartHour
                                    << " snmp " << c.snmpHour);
    DailyGates g{c.uptime, c.year, c.hour, c.lastHour, c.restartHour, c.snmpHour};
    EXPECT_EQ(dailyAction(g), c.action);
  }
}

class FakeClock : public TimerClock {
 public:
  uint64_t ticks() override { return uptime.load(); }
  bool localNow(struct tm* out) override {
    memset(out, 0, sizeof *out);
    out->tm_year = year.load() - 1900;
    out->tm_hour = hour.load();
    reads++;
    return true;
  }
  std::atomic<uint64_t> uptime{0};
  std::atomic<int> year{2023};
  std::atomic<int> hour{0};
  std::atomic<int> reads{0};
};

class RecordingTask : public Task {
 public:
  explicit RecordingTask(const char* name) : Task(name) {}
  void run() override {
    for (;;) wait(-1);
  }
  int onMessage(const TaskMessage& m) override {
    if (m.flags & TASK_MSG_RECONFIGURE) reconfigures++;
    return int(m.flags);
  }
  static std::atomic<int> reconfigures;
};
std::atomic<int> RecordingTask::reconfigures{0};

// Runs until told to stop; never reads its pipe, so only a signal reaches it.
class StubbornTask : public Task {
 public:
  explicit StubbornTask(std::atomic<bool>* stop) : Task("Stubborn"), stop_(stop) {}
  void run() override {
    while (!stop_->load()) usleep(1000);
  }

 private:
  std::atomic<bool>* stop_;
};

std::atomic<int> sigterms{0};
void countSigterm(int) { sigterms++; }

class LifecycleTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/lifecycle_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    root = dirTemplate;
    makeDirs(root + "/etc");
    setApplianceRootForTest(root);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = countSigterm;
    sigaction(SIGTERM, &sa, &previous);
    resetShutDownOnceForTest();
    ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
    sigaction(SIGTERM, &previous, nullptr);
    setApplianceRootForTest("");
    unlink((root + "/etc/params.dat").c_str());
    rmdir((root + "/etc").c_str());
    rmdir(root.c_str());
  }
  // Sets the parameter file's times far back, so a touch shows.
  void ageParamsFile() {
    FILE* f = fopen((root + "/etc/params.dat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, (root + "/etc/params.dat").c_str(), old, 0);
  }
  time_t paramsMtime() {
    struct stat st;
    return stat((root + "/etc/params.dat").c_str(), &st) == 0 ? st.st_mtime : 0;
  }

  std::string root;
  struct sigaction previous;
  MapSettings params;
};

TEST_F(LifecycleTasks, OnlyTheFirstShutDownRunsTheStopSequence) {
  ageParamsFile();
  std::atomic<bool> stop{false};
  ASSERT_GT((new StubbornTask(&stop))->start(0x8000), 0);
  ASSERT_GT((new RecordingTask("Listener"))->start(0x8000), 0);
  int requests = shutdownRequests, terms = sigterms;
  for (int i = 0; i < 3; i++) ASSERT_GT(startShutDown(0), 0);

  // Every ShutDown counts a request; the waiting task ends on EXIT; the one
  // that never reads its pipe gets exactly one SIGTERM.
  EXPECT_TRUE(eventually([&] { return shutdownRequests - requests == 3; }));
  EXPECT_TRUE(eventually([&] { return countAliveTasks() == 1; }));
  // The signal and the touch of the parameter file follow the broadcast
  // after a pause, so a loaded machine may see the listener gone first.
  EXPECT_TRUE(eventually([&] { return sigterms - terms >= 1; }));
  EXPECT_TRUE(eventually([&] { return paramsMtime() > 1000; }));
  stop = true;

  // Later ShutDown tasks only count.
  ageParamsFile();
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  ASSERT_GT((new RecordingTask("Listener"))->start(0x8000), 0);
  ASSERT_GT(startShutDown(0), 0);
  EXPECT_TRUE(eventually([&] { return shutdownRequests - requests == 4; }));
  EXPECT_EQ(countAliveTasks(), 1);  // the listener got no EXIT
  EXPECT_EQ(paramsMtime(), 1000);
  EXPECT_EQ(sigterms - terms, 1);  // one stop sequence in all
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
}

TEST_F(LifecycleTasks, TimerRestartsSnmpThenRebootsAtTheConfiguredHours) {
  params.put("dailyrestart", "3");
  params.put("snmprestart", "5");
  params.put("snmpv1", "1");
  FakeClock clock;
  clock.hour = 5;
  clock.uptime = 1000;  // just started
  ASSERT_GT((new RecordingTask("NET-SNMPD"))->start(0x8000), 0);
  TimerTask* timer = new TimerTask(&clock);
  int timerId = timer->start(0x8000);
  ASSERT_GT(timerId, 0);
  int base = RecordingTask::reconfigures;

  // A message wakes a pass without waiting for the 5 s.
  auto pass = [&] {
    int before = clock.reads;
    postToTask(timerId, staticTaskMessages[MSG_0X40]);
    ASSERT_TRUE(eventually([&] { return clock.reads > before; }));
  };
  pass();
  EXPECT_EQ(RecordingTask::reconfigures - base, 0);  // uptime gate
  clock.uptime = kDailyJobMinUptime + 100;           // fast-forward past the hour
  clock.year = 2021;
  pass();
  EXPECT_EQ(RecordingTask::reconfigures - base, 0);  // year gate
  clock.year = 2023;
  pass();
  EXPECT_TRUE(eventually([&] { return RecordingTask::reconfigures - base == 1; }));
  pass();
  pass();
  EXPECT_EQ(RecordingTask::reconfigures - base, 1);  // once per hour

  // The restart hour: shutdown type 2 and the orderly end of every task.
  shutdownType = SHUTDOWN_NORMAL;
  int requests = shutdownRequests;
  clock.hour = 3;
  pass();
  EXPECT_TRUE(eventually([&] { return shutdownRequests - requests == 1; }));
  EXPECT_EQ(shutdownType, SHUTDOWN_COLD_RESTART);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  shutdownType = SHUTDOWN_NORMAL;
}

// A configuration change reaches the resolver file at the timer's next pass;
// passes without a change leave the file alone.
TEST_F(LifecycleTasks, ReconfigureRewritesTheResolverFile) {
  params.put("dns", "1");
  params.put("dns_primary", "10.9.8.7");
  FakeClock clock;
  int timerId = (new TimerTask(&clock))->start(0x8000);
  ASSERT_GT(timerId, 0);
  std::string path = root + "/etc/resolv.conf";
  auto content = [&] { return readFile(path); };
  int before = clock.reads;
  params.put("dailyrestart", "3");  // so that every pass reads the clock
  postToTask(timerId, staticTaskMessages[MSG_0X40]);
  ASSERT_TRUE(eventually([&] { return clock.reads > before; }));
  EXPECT_EQ(access(path.c_str(), F_OK), -1);

  postToTask(timerId, staticTaskMessages[MSG_RECONFIGURE]);
  EXPECT_TRUE(eventually([&] { return content().find("nameserver 10.9.8.7\n") != std::string::npos; }));
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  unlink(path.c_str());
}

// Counts the timer's passes by its lookups of `dailyrestart`.
class CountingSettings : public MapSettings {
 public:
  bool exists(const char* name) override {
    if (strcmp(name, "dailyrestart") == 0) passes++;
    return MapSettings::exists(name);
  }
  std::atomic<int> passes{0};
};

TEST_F(LifecycleTasks, SnmpHourNeedsAnSnmpVersion) {
  CountingSettings params;
  params.put("snmprestart", "5");
  params.put("snmpv1", "0");
  params.put("snmpv3", "0");
  FakeClock clock;
  clock.hour = 5;
  clock.uptime = kDailyJobMinUptime + 100;
  ASSERT_GT((new RecordingTask("NET-SNMPD"))->start(0x8000), 0);
  int base = RecordingTask::reconfigures;
  int timerId = (new TimerTask(&clock))->start(0x8000);
  // With both hours off the pass ends before reading the clock.
  for (int i = 0; i < 3; i++) postToTask(timerId, staticTaskMessages[MSG_0X40]);
  ASSERT_TRUE(eventually([&] { return params.passes >= 3; }));
  EXPECT_EQ(clock.reads, 0);
  EXPECT_EQ(RecordingTask::reconfigures - base, 0);
  params.put("snmpv3", "1");
  postToTask(timerId, staticTaskMessages[MSG_0X40]);
  EXPECT_TRUE(eventually([&] { return RecordingTask::reconfigures - base == 1; }));
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
}

// The passes follow the tick counter, not the real time: a counter that runs
// fifty times as fast as the real time brings four passes within a few
// seconds (each waits at most a second to see the counter), not the 20 s of
// real time they would take otherwise; a counter held still brings none.
TEST_F(LifecycleTasks, PassesFollowTheTickCounter) {
  CountingSettings params;
  FakeClock clock;
  clock.uptime = 1000;
  int timerId = (new TimerTask(&clock))->start(0x8000);
  ASSERT_GT(timerId, 0);
  // 50 ticks at each look, every 10 ms.
  EXPECT_TRUE(eventually(
      [&] {
        clock.uptime += 50;
        return params.passes >= 4;
      },
      10000));
  int passes = params.passes;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(params.passes, passes + 1);  // one may have been under way
  passes = params.passes;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(params.passes, passes);
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

std::atomic<int> watchdogRuns{0};
void countWatchdogRun() { watchdogRuns++; }

// The access watchdog runs at the passes without a refresh, only on
// products with the port access feature.
TEST_F(LifecycleTasks, AccessWatchdogRunsOnProductsWithTheFeature) {
  CountingSettings params;
  params.put("sw_features", std::to_string(0x100000));
  setPortAccessWatchdogJob(countWatchdogRun);
  watchdogRuns = 0;
  FakeClock clock;
  int timerId = (new TimerTask(&clock))->start(0x8000);
  ASSERT_GT(timerId, 0);
  for (int i = 0; i < 3; i++) postToTask(timerId, staticTaskMessages[MSG_0X40]);
  ASSERT_TRUE(eventually([&] { return params.passes >= 3; }));
  EXPECT_EQ(watchdogRuns, 0);

  params.put("sw_features", std::to_string(0x102000));
  int passes = params.passes;
  for (int i = 0; i < 3; i++) postToTask(timerId, staticTaskMessages[MSG_0X40]);
  ASSERT_TRUE(eventually([&] { return params.passes >= passes + 3; }));
  EXPECT_GE(watchdogRuns, 3);

  // A pass that refreshes the resolver runs no watchdog.
  int runs = watchdogRuns;
  passes = params.passes;
  postToTask(timerId, staticTaskMessages[MSG_RECONFIGURE]);
  ASSERT_TRUE(eventually([&] { return params.passes > passes; }));
  EXPECT_EQ(watchdogRuns, runs);
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  setPortAccessWatchdogJob(nullptr);
  unlink((root + "/etc/resolv.conf").c_str());
}

std::atomic<int> refreshRuns{0};
void countRefreshRun() { refreshRuns++; }

// The responder's restart job runs at a pass after a configuration change
// only.
TEST_F(LifecycleTasks, ResponderRefreshRunsAfterAConfigurationChange) {
  CountingSettings params;
  setResponderRefreshJob(countRefreshRun);
  refreshRuns = 0;
  FakeClock clock;
  int timerId = (new TimerTask(&clock))->start(0x8000);
  ASSERT_GT(timerId, 0);
  for (int i = 0; i < 3; i++) postToTask(timerId, staticTaskMessages[MSG_0X40]);
  ASSERT_TRUE(eventually([&] { return params.passes >= 3; }));
  EXPECT_EQ(refreshRuns, 0);
  postToTask(timerId, staticTaskMessages[MSG_RECONFIGURE]);
  EXPECT_TRUE(eventually([] { return refreshRuns == 1; }));
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  setResponderRefreshJob(nullptr);
  unlink((root + "/etc/resolv.conf").c_str());
}

}  // namespace
}  // namespace zeq
