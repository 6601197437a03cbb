#include "services/notify_task.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "core/timer_task.h"
#include "gtest/gtest.h"
#include "params/ptable.h"
#include "params/reconfigure_counter_for_test.h"
#include "services/event_ring.h"
#include "services/notify_mail.h"
#include "services/notify_trap.h"

namespace zeq {
namespace {

// Local time is UTC here: the clock hands out broken-down times itself.
class FakeClock : public TimerClock {
 public:
  uint64_t ticks() override { return ticks_; }
  bool localNow(struct tm* out) override {
    time_t t = base_ + time_t(ticks_ / 100);
    return gmtime_r(&t, out) != nullptr;
  }
  // Starts at |date| ("2026-05-04 07:29").
  void set(const char* date) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    strptime(date, "%Y-%m-%d %H:%M", &tm);
    base_ = timegm(&tm);
    ticks_ = 100000;  // an uptime well past the first poll
    base_ -= time_t(ticks_ / 100);
  }
  void advanceMinutes(int minutes) { ticks_ += uint64_t(minutes) * 6000; }
  void advanceTicks(uint64_t ticks) { ticks_ += ticks; }

 private:
  time_t base_ = 0;
  uint64_t ticks_ = 100000;
};

class RecordingMail : public NotifyMail {
 public:
  RecordingMail() { setNotifyMail(this); }
  ~RecordingMail() override { setNotifyMail(nullptr); }
  int sendEventMail(uint32_t events) override {
    eventMails.push_back(events);
    if (duringMail) duringMail();
    return 1;
  }
  int sendMonitorMail(int index) override {
    monitorMails.push_back(index);
    return 1;
  }
  int pop3Session(CommandCommits&) override {
    pop3Sessions++;
    return 1;
  }
  void nextPollAt(int64_t seconds) override { nextPoll = seconds; }
  int count(uint32_t events) const {
    int n = 0;
    for (uint32_t e : eventMails) n += e == events;
    return n;
  }
  std::vector<uint32_t> eventMails;
  std::vector<int> monitorMails;
  int pop3Sessions = 0;
  int64_t nextPoll = -1;
  std::function<void()> duringMail;
};

class RecordingOutlet : public TrapOutlet {
 public:
  bool targetsConfigured() override { return configured; }
  void queue(const NotifyTrap& job) override { jobs.push_back(job); }
  std::vector<uint32_t> bits() const {
    std::vector<uint32_t> out;
    for (const NotifyTrap& j : jobs) out.push_back(j.bit);
    return out;
  }
  bool configured = false;
  std::vector<NotifyTrap> jobs;
};

TaskMessage notifyMessage(uint32_t bit, int32_t value = -1) { return {0, TASK_MSG_NOTIFY, bit, uint32_t(value)}; }
const TaskMessage kReconfigure = {0, TASK_MSG_RECONFIGURE, 0, 0};

class NotifyTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    warmStarts = -1;
    clock_.set("2026-05-04 07:00");  // a Monday
    settings_.put("trapsys", "on");
    settings_.put("trapusb", "on");
    settings_.put("trap_sdcard", "on");
    settings_.put("sw_features", "0");
    settings_.put("life", "42");
    settings_.put("notistat_d", "al");
    settings_.put("notistat_h", "0");
    settings_.put("notistat_tm", "0");
    settings_.put("pop3_poll", "2");
  }
  void TearDown() override { task_.reset(); }
  void configureMail() {
    settings_.put("mailto_1", "admin@example.net");
    settings_.put("notisys_1", "on");
  }
  NotifyTask& start(ParamTable* params = nullptr) {
    NotifyDeps deps;
    deps.clock = &clock_;
    deps.traps = &traps_;
    deps.params = params;
    deps.inbox = &inbox_;
    deps.startShutDown = [](int) {
      shutDowns++;
      return 1;
    };
    task_ = std::make_unique<NotifyTask>(deps);
    EXPECT_EQ(task_->begin(), 1);
    task_->startUp();
    return *task_;
  }
  // One loop turn without the waits.
  bool turn() {
    if (!task_->pollAndCommit()) return false;
    task_->afterWait();
    return true;
  }

  static std::atomic<int> shutDowns;
  MapSettings settings_;
  FakeClock clock_;
  RecordingMail mail_;
  RecordingOutlet traps_;
  NotifyInbox inbox_;  // outlives the task
  std::unique_ptr<NotifyTask> task_;
};
std::atomic<int> NotifyTaskTest::shutDowns{0};

TEST_F(NotifyTaskTest, NothingConfiguredTakesNoEventsAndSendsNoRestartNotice) {
  NotifyTask& t = start();
  EXPECT_EQ(inbox_.sink(), nullptr);
  EXPECT_EQ(inbox_.report(NOTIFY_USB_ATTACHED, 1, "m", "p", "s"), 0);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(turn());
  EXPECT_TRUE(mail_.eventMails.empty());
  EXPECT_TRUE(traps_.jobs.empty());
  EXPECT_EQ(t.pendingWork(), 0u);
}

TEST_F(NotifyTaskTest, ConfiguredLaterSendsTheRestartNoticeOnce) {
  NotifyTask& t = start();
  EXPECT_EQ(inbox_.sink(), nullptr);
  // A trap target appears at run time: the agent announces the rewrite.
  traps_.configured = true;
  t.onMessage(kReconfigure);
  ASSERT_TRUE(turn());
  EXPECT_NE(inbox_.sink(), nullptr);
  EXPECT_EQ(mail_.count(NOTIFY_RESTART), 1);
  ASSERT_EQ(traps_.jobs.size(), 1u);
  EXPECT_EQ(traps_.jobs[0].kind, NotifyTrap::kRestart);
  EXPECT_FALSE(traps_.jobs[0].warm);
  EXPECT_EQ(traps_.jobs[0].life, 42);
  // Later changes never repeat it.
  configureMail();
  t.onMessage(kReconfigure);
  ASSERT_TRUE(turn());
  t.onMessage(kReconfigure);
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.count(NOTIFY_RESTART), 1);
  EXPECT_EQ(traps_.jobs.size(), 1u);
}

TEST_F(NotifyTaskTest, WarmStartAndTrapsysOff) {
  traps_.configured = true;
  warmStarts = 3;
  start();
  ASSERT_EQ(traps_.jobs.size(), 1u);
  EXPECT_TRUE(traps_.jobs[0].warm);
  task_.reset();
  traps_.jobs.clear();
  settings_.put("trapsys", "off");
  start();
  EXPECT_TRUE(traps_.jobs.empty());
  EXPECT_EQ(mail_.count(NOTIFY_RESTART), 2);  // the mail goes regardless
}

// Records |bit| as a producer does and delivers the message the producer posts.
void produce(NotifyInbox& inbox, NotifyTask& t, uint32_t bit, int32_t value, const char* t1 = "Maker",
             const char* t2 = "Widget", const char* t3 = "SN1", const char* t4 = "alice (10.0.0.9)") {
  ASSERT_EQ(recordEvent(inbox.sink(), bit, value, t1, t2, t3, t4), 1);
  t.onMessage(notifyMessage(bit));
}

TEST_F(NotifyTaskTest, TrapSelectionBySettings) {
  struct Case {
    const char* trapusb;
    const char* trapsys;
    const char* sdcard;
    int features;
    std::vector<uint32_t> sent;
  } cases[] = {
      {"on", "on", "on", 0x200000,
       {NOTIFY_USB_ATTACHED, NOTIFY_USB_CONNECTED, NOTIFY_NETWORK_LINK, NOTIFY_POWER_SUPPLY, NOTIFY_SD_INSERTED,
        NOTIFY_OVERHEAT, NOTIFY_PORT_POWER_CUT}},
      {"off", "on", "on", 0, {NOTIFY_NETWORK_LINK, NOTIFY_POWER_SUPPLY, NOTIFY_OVERHEAT, NOTIFY_PORT_POWER_CUT}},
      {"on", "off", "off", 0x200000, {NOTIFY_USB_ATTACHED, NOTIFY_USB_CONNECTED, NOTIFY_OVERHEAT, NOTIFY_PORT_POWER_CUT}},
  };
  const uint32_t produced[] = {NOTIFY_USB_ATTACHED, NOTIFY_USB_CONNECTED, NOTIFY_NETWORK_LINK, NOTIFY_POWER_SUPPLY,
                               NOTIFY_SD_INSERTED,  NOTIFY_OVERHEAT,      NOTIFY_PORT_POWER_CUT};
  traps_.configured = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trapusb << c.trapsys << c.sdcard << c.features);
    settings_.put("trapusb", c.trapusb);
    settings_.put("trapsys", c.trapsys);
    settings_.put("trap_sdcard", c.sdcard);
    settings_.put("sw_features", std::to_string(c.features));
    NotifyTask& t = start();
    traps_.jobs.clear();
    for (uint32_t bit : produced) produce(inbox_, t, bit, 2);
    EXPECT_EQ(traps_.bits(), c.sent);
    // A second message for the same events sends nothing again.
    t.onMessage(notifyMessage(NOTIFY_USB_ATTACHED));
    EXPECT_EQ(traps_.bits(), c.sent);
    task_.reset();
  }
}

TEST_F(NotifyTaskTest, WithoutTargetsTrapPendingBitsAreCleared) {
  configureMail();
  NotifyTask& t = start();
  produce(inbox_, t, NOTIFY_USB_ATTACHED, 1);
  EXPECT_EQ(inbox_.ring().trapPending(), 0u);
  EXPECT_NE(inbox_.ring().mailPending(), 0u);
  // Targets appearing later do not resend old events.
  traps_.configured = true;
  t.onMessage(notifyMessage(NOTIFY_USB_ATTACHED));
  EXPECT_TRUE(traps_.jobs.empty());
}

TEST_F(NotifyTaskTest, EventsRecordedDuringASlowMailGoIntoTheNextMail) {
  configureMail();
  NotifyTask& t = start();
  mail_.eventMails.clear();
  produce(inbox_, t, NOTIFY_USB_ATTACHED, 1);
  mail_.duringMail = [&] {
    mail_.duringMail = nullptr;
    ASSERT_EQ(recordEvent(inbox_.sink(), NOTIFY_OVERHEAT, 0, "hot"), 1);
  };
  ASSERT_TRUE(turn());
  ASSERT_EQ(mail_.eventMails.size(), 1u);
  EXPECT_EQ(mail_.eventMails[0], NOTIFY_USB_ATTACHED);
  ASSERT_TRUE(turn());
  ASSERT_EQ(mail_.eventMails.size(), 2u);
  EXPECT_EQ(mail_.eventMails[1], NOTIFY_OVERHEAT);
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.eventMails.size(), 2u);
  EXPECT_EQ(inbox_.ring().mailPending(), 0u);
}

TEST_F(NotifyTaskTest, EventsBeforeTheStartAreDropped) {
  configureMail();
  inbox_.setTaking(true);
  ASSERT_EQ(recordEvent(inbox_.sink(), NOTIFY_USB_ATTACHED, 1, "a", "b", "c"), 1);
  start();
  mail_.eventMails.clear();
  ASSERT_TRUE(turn());
  EXPECT_TRUE(mail_.eventMails.empty());
}

class StatusScheduleTest : public NotifyTaskTest {
 protected:
  // Turns once a minute for |minutes| from the clock's time: the times
  // ("HH:MM") at which status mails were sent.
  std::vector<std::string> run(int minutes, const std::function<void(int minute)>& each = nullptr) {
    std::vector<std::string> at;
    for (int m = 0; m < minutes; m++) {
      if (each) each(m);
      size_t before = mail_.count(NOTIFY_STATUS_MAIL);
      EXPECT_TRUE(turn());
      if (size_t(mail_.count(NOTIFY_STATUS_MAIL)) != before) {
        struct tm now;
        clock_.localNow(&now);
        char text[8];
        snprintf(text, sizeof text, "%02d:%02d", now.tm_hour, now.tm_min);
        at.push_back(text);
      }
      clock_.advanceMinutes(1);
    }
    return at;
  }
};

bool allWithin(const std::vector<std::string>& at, const char* from, const char* to) {
  for (const std::string& s : at) {
    if (s < from || s > to) return false;
  }
  return true;
}

TEST_F(StatusScheduleTest, OnceInTheWindowAndNotAgainThatHour) {
  configureMail();
  settings_.put("notistat_h", "7");
  settings_.put("notistat_tm", "3");
  start();
  // A reconfigure inside the window re-reads the schedule; it must not mail twice.
  std::vector<std::string> at = run(120, [&](int minute) {
    if (minute == 35) task_->onMessage(kReconfigure);
  });
  ASSERT_EQ(at.size(), 1u);
  EXPECT_TRUE(allWithin(at, "07:30", "07:39")) << at[0];
}

TEST_F(StatusScheduleTest, ChangedScheduleAppliesBeforeTheOldOneFires) {
  configureMail();
  settings_.put("notistat_h", "7");
  settings_.put("notistat_tm", "3");
  start();
  std::vector<std::string> at = run(60, [&](int minute) {
    if (minute == 2) {
      settings_.put("notistat_tm", "1");
      task_->onMessage(kReconfigure);
    }
  });
  ASSERT_EQ(at.size(), 1u);
  EXPECT_TRUE(allWithin(at, "07:10", "07:19")) << at[0];
}

TEST_F(StatusScheduleTest, Weekdays) {
  struct Case {
    const char* day;
    const char* date;
    size_t mails;
  } cases[] = {
      {"su", "2026-05-03 07:00", 1},  // a Sunday
      {"su", "2026-05-04 07:00", 0},  // a Monday
      {"mo", "2026-05-04 07:00", 1},
      {"sa", "2026-05-09 07:00", 1},
      {"al", "2026-05-07 07:00", 1},
  };
  configureMail();
  settings_.put("notistat_h", "7");
  settings_.put("notistat_tm", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << " " << c.date);
    settings_.put("notistat_d", c.day);
    clock_.set(c.date);
    start();
    EXPECT_EQ(run(60).size(), c.mails);
    task_.reset();
  }
}

TEST_F(NotifyTaskTest, MonitorMails) {
  configureMail();
  NotifyTask& t = start();
  t.onMessage(notifyMessage(NOTIFY_MONITOR_FILE, 5));
  EXPECT_EQ(t.monitorMailIndex(), 5);
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.monitorMails, std::vector<int>{5});

  // The daily monitor mail at monibuphh sends every file.
  settings_.put("monimail", "on");
  settings_.put("monibupdaily", "on");
  settings_.put("monibuphh", "8");
  for (int m = 0; m < 120; m++) {
    ASSERT_TRUE(turn());
    clock_.advanceMinutes(1);
  }
  EXPECT_EQ(mail_.monitorMails, (std::vector<int>{5, -1}));
}

TEST_F(NotifyTaskTest, MailboxPolledAtTheNextTurn) {
  settings_.put("pop3", "on");
  settings_.put("pop3_srv", "pop.example.net");
  settings_.put("pop3_usr", "u");
  settings_.put("pop3_pwd", "p");
  NotifyTask& t = start();
  EXPECT_NE(inbox_.sink(), nullptr);
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.pop3Sessions, 1);  // at once after the start
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.pop3Sessions, 1);  // next one after pop3_poll minutes
  // "checknow" arrives during the loop's wait, which it ends.
  ASSERT_TRUE(t.pollAndCommit());
  int result = t.onMessage(notifyMessage(NOTIFY_POLL_MAILBOX));
  EXPECT_TRUE(result & TASK_MSG_NOTIFY);
  EXPECT_EQ(t.waitFor(30), 1);
  t.afterWait();
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.pop3Sessions, 2);
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.pop3Sessions, 2);
  clock_.advanceMinutes(2);
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.pop3Sessions, 3);
}

// The mail page shows when the mailbox is polled next: the task tells the
// mailer whenever it moves the poll.
TEST_F(NotifyTaskTest, TheMailerHearsOfEachMoveOfThePoll) {
  settings_.put("pop3", "on");
  settings_.put("pop3_srv", "pop.example.net");
  settings_.put("pop3_usr", "u");
  settings_.put("pop3_pwd", "p");
  NotifyTask& t = start();
  EXPECT_EQ(mail_.nextPoll, 0);  // a new run polls at once
  ASSERT_TRUE(turn());
  EXPECT_EQ(mail_.nextPoll, 1000 + 120);  // the uptime in seconds and pop3_poll's 2 minutes
  clock_.advanceTicks(700);
  t.onMessage(notifyMessage(NOTIFY_POLL_MAILBOX));
  EXPECT_EQ(mail_.nextPoll, 1007);  // "checknow": now
  t.afterWait();
  EXPECT_EQ(mail_.nextPoll, 0);
  ASSERT_TRUE(t.pollAndCommit());
  EXPECT_EQ(mail_.pop3Sessions, 2);
  EXPECT_EQ(mail_.nextPoll, 1007 + 120);
}

TEST_F(NotifyTaskTest, MessagesWithoutWorkDoNotEndTheWait) {
  NotifyTask& t = start();
  EXPECT_EQ(t.onMessage(notifyMessage(NOTIFY_USB_ATTACHED)) & TASK_MSG_NOTIFY, 0);
  EXPECT_NE(t.onMessage(kReconfigure) & TASK_MSG_RECONFIGURE, 0);
}

const ParamRow kRows[] = {{"sys_name", ParamType::String, "", kRanged, 0, 64, 0x40000000}};

TEST_F(NotifyTaskTest, CommandMailCommits) {
  ParamTable table(kRows);
  std::vector<std::string> saved;
  updateCommitHooks([&](CommitHooks& h) {
    h = CommitHooks();
    h.saveParams = [&](ParamTable&, const char* path) {
      saved.push_back(path);
      return 0;
    };
  });
  std::atomic<int> reconfigures{0};
  ReconfigureCounter* counter = new ReconfigureCounter(&reconfigures);
  ASSERT_GT(counter->start(0x8000), 0);
  configureMail();
  NotifyTask& t = start(&table);
  shutDowns = 0;

  t.commandCommits().add(COMMIT_SAVE);
  ASSERT_TRUE(t.pollAndCommit());
  EXPECT_EQ(saved, std::vector<std::string>{"/etc/params.dat"});
  EXPECT_EQ(t.commandCommits().pending(), 0);

  t.commandCommits().add(COMMIT_RECONFIGURE);
  ASSERT_TRUE(t.pollAndCommit());
  for (int i = 0; i < 200 && reconfigures.load() == 0; i++) usleep(10000);
  EXPECT_EQ(reconfigures.load(), 1);
  EXPECT_EQ(shutDowns.load(), 0);

  t.commandCommits().add(COMMIT_RESTART);
  EXPECT_FALSE(t.pollAndCommit());
  t.end();
  EXPECT_EQ(shutDowns.load(), 1);
  EXPECT_EQ(inbox_.sink(), nullptr);
  EXPECT_EQ(inbox_.taskId(), -1);
  counter->post(staticTaskMessages[MSG_EXIT]);
  updateCommitHooks([](CommitHooks& h) { h = CommitHooks(); });
}

TEST_F(NotifyTaskTest, OneInstance) {
  start();
  NotifyDeps deps;
  deps.inbox = &inbox_;  // the one the first task holds
  NotifyTask second(deps);
  EXPECT_EQ(second.begin(), 0);
}

TEST(NotifyTrap, EventCodesAndTexts) {
  struct Case {
    uint32_t bit;
    int32_t code;
    const char* text;
    bool withTexts;
  } cases[] = {
      {NOTIFY_USB_CONNECTED, 5, "device connected: bob (10.0.0.2)", true},
      {NOTIFY_USB_DISCONNECTED, 6, "device disconnected: bob (10.0.0.2)", true},
      {NOTIFY_USB_ATTACHED, 3, "device attached", true},
      {NOTIFY_USB_DETACHED, 4, "device detached", true},
      {NOTIFY_PORT_POWER_CUT, 19, "USB power consumption is over limit", true},
      {NOTIFY_POWER_SUPPLY, 11, "power supply event", false},
      {NOTIFY_SD_INSERTED, 12, " SDCard is plugged in", false},
      {NOTIFY_SD_WRITE_PROTECTED, 16, " SDCard is write protected", false},
      {NOTIFY_NETWORK_LINK, 17, "network link event", false},
      {NOTIFY_OVERHEAT, 18, "Device warning overheating", true},
      {0x40, 1, "device unknown event", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    NotifyEvent e;
    memset(&e, 0, sizeof e);
    e.bit = c.bit;
    e.value = 7;
    strcpy(e.text1, "Maker");
    strcpy(e.text2, "Widget");
    strcpy(e.text3, "SN1");
    strcpy(e.text4, "bob (10.0.0.2)");
    NotifyTrap j = eventTrapOf(e);
    EXPECT_EQ(j.kind, NotifyTrap::kEvent);
    EXPECT_EQ(j.code, c.code);
    EXPECT_EQ(trapEventCode(c.bit), c.code);
    EXPECT_EQ(j.value, 7);
    EXPECT_STREQ(j.text, c.text);
    EXPECT_EQ(j.withTexts, c.withTexts);
    EXPECT_STREQ(j.text1, c.withTexts ? "Maker" : "");
    EXPECT_STREQ(j.text3, c.withTexts ? "SN1" : "");
  }
  // The longest owner text still fits whole after the prefix.
  NotifyEvent e;
  memset(&e, 0, sizeof e);
  e.bit = NOTIFY_USB_DISCONNECTED;
  memset(e.text4, 'x', kEventLongTextSize - 1);
  EXPECT_EQ(strlen(eventTrapOf(e).text), strlen("device disconnected: ") + kEventLongTextSize - 1);
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

// Every reading jumps 10 s ahead, so the task's waits end after a turn or
// two of real time.
class RushingClock : public TimerClock {
 public:
  uint64_t ticks() override { return ticks_ += 1000; }
  bool localNow(struct tm* out) override {
    time_t t = 1778000000 + time_t(ticks_.load() / 100);
    return gmtime_r(&t, out) != nullptr;
  }

 private:
  std::atomic<uint64_t> ticks_{0};
};

class CountingMail : public NotifyMail {
 public:
  CountingMail() { setNotifyMail(this); }
  ~CountingMail() override { setNotifyMail(nullptr); }
  int sendEventMail(uint32_t events) override {
    if (events == NOTIFY_RESTART) restartMails++;
    return 1;
  }
  int sendMonitorMail(int) override { return 1; }
  int pop3Session(CommandCommits&) override {
    polls++;
    return 1;
  }
  std::atomic<int> restartMails{0};
  std::atomic<int> polls{0};
};

int notifyTasksRegistered() {
  int count = 0;
  forEachTask([](int, Task* task, void* n) { *static_cast<int*>(n) += strcmp(task->name(), "Notify") == 0; }, &count);
  return count;
}

TEST(NotifyThread, RunsUntilToldToExit) {
  // Static: the task's thread may still be ending when the test is over.
  static NotifyInbox inbox;
  MapSettings settings;
  settings.put("mailto_1", "admin@example.net");
  settings.put("notiusb_1", "on");
  RushingClock clock;
  CountingMail mail;
  NotifyDeps deps;
  deps.clock = &clock;
  deps.inbox = &inbox;
  int id = startNotifyTask(deps);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(eventually([&] { return mail.restartMails.load() == 1 && mail.polls.load() >= 1; }));
  EXPECT_EQ(inbox.taskId(), id);
  EXPECT_NE(inbox.sink(), nullptr);
  // A second instance steps back at once.
  EXPECT_GT(startNotifyTask(deps), 0);
  EXPECT_TRUE(eventually([] { return notifyTasksRegistered() == 1; }));
  EXPECT_EQ(inbox.taskId(), id);
  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return inbox.taskId() == -1; }));
  EXPECT_EQ(inbox.sink(), nullptr);
  EXPECT_EQ(mail.restartMails.load(), 1);
}

}  // namespace
}  // namespace zeq
