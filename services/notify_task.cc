#include "services/notify_task.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "core/monitor_log.h"
#include "core/random_text.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/shutdown_task.h"
#include "core/timer_task.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "services/event_ring.h"
#include "services/notify_mail.h"
#include "services/notify_trap.h"

namespace zeq {

namespace {

constexpr uint32_t kWorkConfiguration = 1;
constexpr uint32_t kWorkMonitorMail = 2;
constexpr uint32_t kWorkMailboxNow = 4;

constexpr int kFirstWaitSeconds = 10;
constexpr int kLoopWaitSeconds = 30;
// The status window is 10 minutes long; a check every 6 minutes meets it.
constexpr uint64_t kStatusCheckTicks = 36000;
constexpr uint32_t kSdCardFeature = 0x200000;

TimerClock processClock;

bool isSet(const char* name) { return !settings().text(name).empty(); }

// 0..6 Sunday..Saturday, 7 every day.
int statusDayOf(const std::string& keyword) {
  static const char* const kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa", "al"};
  for (int i = 0; i < 8; i++) {
    if (keyword == kDays[i]) return i;
  }
  return 0;
}

bool recipientWants(int n) {
  std::string suffix = "_" + std::to_string(n);
  auto on = [&](const char* prefix) { return settings().isTrue((prefix + suffix).c_str()); };
  return isSet(("mailto" + suffix).c_str()) && (on("notisys") || on("notiusb") || on("notistat"));
}

void countTaskNamed(int, Task* task, void* context) {
  auto* wanted = static_cast<std::pair<const char*, int>*>(context);
  if (task != nullptr && strcmp(task->name(), wanted->first) == 0) wanted->second++;
}

bool taskRunning(const char* name) {
  std::pair<const char*, int> wanted{name, 0};
  forEachTask(countTaskNamed, &wanted);
  return wanted.second > 0;
}

}  // namespace

NotifyTask::NotifyTask(const NotifyDeps& deps)
    : Task("Notify"),
      clock_(deps.clock != nullptr ? deps.clock : &processClock),
      traps_(deps.traps),
      params_(deps.params),
      inbox_(deps.inbox != nullptr ? deps.inbox : &notifyInbox()),
      startShutDown_(deps.startShutDown != nullptr ? deps.startShutDown : startShutDown) {}

NotifyTask::~NotifyTask() {
  if (!owner_) return;
  inbox_->setTaking(false);
  inbox_->release();
}

uint64_t NotifyTask::ticks() { return clock_->ticks(); }

bool NotifyTask::localNow(struct tm* out) { return clock_->localNow(out); }

void NotifyTask::run() {
  if (!begin()) return;
  makeTan();
  // The monitor mail changes the working directory: of this thread only.
  unshareThreadFs();
  waitFor(kFirstWaitSeconds);
  startUp();
  while (pollAndCommit()) {
    waitFor(kLoopWaitSeconds);
    afterWait();
  }
  end();
}

int NotifyTask::begin() {
  notifyMail().startRun();
  if (!inbox_->claim(id())) return 0;
  owner_ = true;
  setNextMailboxPoll(0);
  return 1;
}

void NotifyTask::startUp() {
  // What was recorded before the task took over is not reported.
  inbox_->ring().reset();
  bool pop3Ready, mailConfigured;
  if (checkNotifyConfig(&pop3Ready, &mailConfigured)) statusDueAt_ = ticks();
  if (settings().isTrue("monitoring")) {
    int current = monitorLog().currentIndex();
    if (current >= 0) monitorLog().onFileCompleted((current + kMonitorFiles - 1) % kMonitorFiles);
  }
}

bool NotifyTask::pollAndCommit() {
  uint64_t now = ticks();
  if (int64_t(now / 100) >= nextMailboxPoll_) {
    notifyMail().pop3Session(commandCommits_);
    setNextMailboxPoll(int64_t(settings().getInt("pop3_poll", 2)) * 60 + int64_t((ticks() + 50) / 100));
  }
  int flags = commandCommits_.take();
  if (flags == 0) return true;
  ParamTable& table = params_ != nullptr ? *params_ : paramTable();
  // A restart ends every task anyway: no broadcast before it.
  const CommitOptions options{.announce = CommitAnnounce::kUnlessRestart, .pendingBits = flags};
  return (commitWrites(table, nullptr, options) & COMMIT_RESTART) == 0;
}

void NotifyTask::afterWait() {
  if (pendingWork_ & kWorkMailboxNow) {
    pendingWork_ &= ~kWorkMailboxNow;
    setNextMailboxPoll(0);
    return;
  }
  dailyMonitor();
  if (pendingWork_ & kWorkConfiguration) {
    pendingWork_ &= ~kWorkConfiguration;
    bool pop3Ready, mailConfigured;
    if (checkNotifyConfig(&pop3Ready, &mailConfigured)) statusDueAt_ = ticks();
  }
  if (pendingWork_ & kWorkMonitorMail) {
    pendingWork_ &= ~kWorkMonitorMail;
    notifyMail().sendMonitorMail(monitorMailIndex_);
  }
  if (!mailConfigured_) return;
  sendPendingMails();
  uint64_t now = ticks();
  if (now >= statusDueAt_) {
    struct tm local;
    if (localNow(&local)) checkStatusSchedule(local);
    statusDueAt_ = now + kStatusCheckTicks;
  }
}

void NotifyTask::dailyMonitor() {
  bool monimail = settings().isTrue("monimail");
  bool upload = settings().isTrue("wdav_monion");
  if (!(monimail || upload) || !settings().isTrue("monibupdaily") || pendingWork_ != 0) return;
  struct tm local;
  if (!localNow(&local) || local.tm_year + 1900 <= 2022 || local.tm_hour == lastMonitorHour_) return;
  lastMonitorHour_ = local.tm_hour;
  if (local.tm_hour != settings().getInt("monibuphh", 0)) return;
  if (upload && !taskRunning("WDavMoni")) monitorLog().newFile();
  if (monimail) {
    pendingWork_ |= kWorkMonitorMail;
    // The daily mail carries every file, whatever an earlier message asked.
    monitorMailIndex_ = -1;
  }
}

void NotifyTask::sendPendingMails() {
  EventRing* sink = inbox_->sink();
  if (sink == nullptr) return;
  const EventRing::MailBatch batch = sink->pendingMail();
  if (batch.slots == 0) return;
  notifyMail().sendEventMail(batch.events);
  // Only the slots this mail was for: events recorded while it was being
  // sent wait for the next one. A slot still pending had no recipient; its
  // backup copy (if any) is closed here.
  sink = inbox_->sink();
  if (sink != nullptr) sink->mailDone(batch.slots);
}

void NotifyTask::setNextMailboxPoll(int64_t seconds) {
  nextMailboxPoll_ = seconds;
  notifyMail().nextPollAt(seconds);
}

void NotifyTask::end() {
  startShutDown_(1);
  inbox_->setTaking(false);
  if (owner_) inbox_->release();
  owner_ = false;
}

int NotifyTask::waitFor(int seconds) {
  uint64_t end = ticks() + uint64_t(seconds) * 100;
  for (;;) {
    if (pendingWork_ != 0) return 1;
    int64_t poll = nextMailboxPoll_;
    uint64_t now = ticks();
    if (poll != 0 && int64_t(now / 100) >= poll) return 1;
    if (now >= end) return 0;
    // At least once a second: the mailbox time is not a message.
    if (wait(int(std::min<uint64_t>(end - now, 100))) == 0) return 0;
  }
}

int NotifyTask::onMessage(const TaskMessage& message) {
  uint32_t flags = message.flags;
  if (flags & TASK_MSG_NOTIFY) {
    uint32_t bit = message.arg1;
    if (bit & NOTIFY_POLL_MAILBOX) {
      pendingWork_ |= kWorkMailboxNow;
      setNextMailboxPoll(int64_t(ticks() / 100));
    } else {
      if (bit & NOTIFY_TRAP_NOW_MASK) sendEventTraps(bit);
      if (bit & NOTIFY_MONITOR_FILE) {
        pendingWork_ |= kWorkMonitorMail;
        monitorMailIndex_ = int32_t(message.arg2);
      }
    }
  }
  if (flags & TASK_MSG_RECONFIGURE) {
    pendingWork_ |= kWorkConfiguration;
    // A changed schedule applies before the old one fires.
    reloadSchedule_ = true;
  }
  if (pendingWork_ == 0) flags &= ~uint32_t(TASK_MSG_NOTIFY);
  return int(flags);
}

int NotifyTask::checkNotifyConfig(bool* pop3Ready, bool* mailConfigured) {
  *pop3Ready = settings().isTrue("pop3") && isSet("pop3_srv") && isSet("pop3_usr") && isSet("pop3_pwd");
  bool trapTargets = traps_ != nullptr && traps_->targetsConfigured();
  *mailConfigured = trapTargets || recipientWants(1) || recipientWants(2);
  mailConfigured_ = *mailConfigured;
  bool active = *mailConfigured || *pop3Ready;
  inbox_->setTaking(active);
  if (active && !restartSent_) {
    restartSent_ = true;
    sendEventTraps(NOTIFY_RESTART);
    notifyMail().sendEventMail(NOTIFY_RESTART);
  }
  return active ? 1 : 0;
}

int NotifyTask::sendEventTraps(uint32_t events) {
  EventRing* sink = inbox_->sink();
  if (traps_ == nullptr || !traps_->targetsConfigured()) {
    if (sink != nullptr) sink->clearTrapPending();
    return 0;
  }
  if (events & NOTIFY_RESTART) {
    if (settings().isTrue("trapsys")) traps_->queue(restartTrapOf(warmStarts > 0, settings().getInt("life", 0)));
    return 1;
  }
  uint32_t selected = NOTIFY_OVERHEAT | NOTIFY_PORT_POWER_CUT;
  if (settings().isTrue("trapusb")) selected |= 0xf00;
  if (settings().isTrue("trapsys")) selected |= NOTIFY_POWER_SUPPLY | NOTIFY_NETWORK_LINK;
  if ((uint32_t(settings().getInt("sw_features", 0)) & kSdCardFeature) && settings().isTrue("trap_sdcard")) {
    selected |= 0x7c00000;
  }
  if (sink == nullptr) return 0;
  for (int i = 0; i < kEventSlots; i++) {
    NotifyEvent event;
    if (sink->takeTrap(i, selected, &event)) traps_->queue(eventTrapOf(event));
  }
  return 1;
}

void NotifyTask::checkStatusSchedule(const struct tm& now) {
  if (reloadSchedule_) {
    statusMinute_ = settings().getInt("notistat_tm", 0) * 10;
    statusHour_ = settings().getInt("notistat_h", 0);
    statusDay_ = statusDayOf(settings().text("notistat_d"));
    reloadSchedule_ = false;
    return;
  }
  if (now.tm_year + 1900 <= 2009) return;
  if (statusDay_ != 7 && statusDay_ != now.tm_wday) return;
  if (now.tm_hour != statusHour_ || now.tm_min < statusMinute_ || now.tm_min > statusMinute_ + 9) return;
  // A reload inside the window must not send the same hour's mail again.
  long window = (long(now.tm_year) * 400 + now.tm_yday) * 24 + now.tm_hour;
  if (window == lastStatusWindow_) return;
  lastStatusWindow_ = window;
  notifyMail().sendEventMail(NOTIFY_STATUS_MAIL);
  reloadSchedule_ = true;
}

int startNotifyTask(const NotifyDeps& deps) {
  NotifyTask* task = new NotifyTask(deps);
  int id = task->start(0x8000);
  if (id < 0) delete task;
  return id;
}

}  // namespace zeq
