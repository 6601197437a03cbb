#include "core/timer_task.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

#include "core/logger.h"
#include "core/resolv_conf.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/shutdown_task.h"
#include "core/ticks.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "timer.cpp";

constexpr int kPortAccessFeature = 0x2000;

std::atomic<void (*)()> portAccessJob{nullptr};
std::atomic<void (*)()> refreshJob{nullptr};
std::atomic<void (*)()> backupJob{nullptr};

bool hourOn(int hour) { return hour >= 0 && hour <= 23; }

}  // namespace

void setPortAccessWatchdogJob(void (*job)()) { portAccessJob = job; }
auto portAccessWatchdogJob() -> void (*)() { return portAccessJob; }

void setDailyBackupJob(void (*job)()) { backupJob = job; }
auto dailyBackupJob() -> void (*)() { return backupJob; }

void setResponderRefreshJob(void (*job)()) { refreshJob = job; }
auto responderRefreshJob() -> void (*)() { return refreshJob; }

DailyAction dailyAction(const DailyGates& g) {
  bool restartOn = hourOn(g.restartHour), snmpOn = hourOn(g.snmpHour);
  if (!restartOn && !snmpOn) return DailyAction::kNone;
  if (g.uptimeTicks <= kDailyJobMinUptime || g.year <= 2021 || g.hour == g.lastHour) {
    return DailyAction::kNone;
  }
  if (restartOn && g.hour == g.restartHour) return DailyAction::kReboot;
  if (snmpOn && g.hour == g.snmpHour) return DailyAction::kSnmpRestart;
  return DailyAction::kUpdateLastHour;
}

uint64_t TimerClock::ticks() { return nowTicks(); }

bool TimerClock::localNow(struct tm* out) {
  time_t now = time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

TimerTask::TimerTask(TimerClock* clock) : Task("LazyHubWatcher"), clock_(clock) {}

void TimerTask::awaitPass(TimerClock* clock) {
  const uint64_t due = clock->ticks() + kTimerPassTicks;
  for (;;) {
    const uint64_t now = clock->ticks();
    if (now >= due) return;
    // Slices of at most a second: a counter that jumps ahead is followed.
    const uint64_t slice = std::min<uint64_t>(due - now, 100);
    if (pollEvents(int(slice) * 10) != 0 || woken_.exchange(false)) return;
  }
}

int TimerTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) refresh_ = true;
  woken_ = true;
  return int(message.flags);
}

void TimerTask::run() {
  TimerClock systemClock;
  TimerClock* clock = clock_ ? clock_ : &systemClock;
  Settings& s = settings();
  int lastHour = 24;
  for (;;) {
    awaitPass(clock);
    if (refresh_.exchange(false)) {
      writeResolvConf();
      res_init();
      if (void (*job)() = refreshJob.load()) job();
    } else {
      if (void (*backup)() = backupJob.load()) backup();
      void (*job)() = portAccessJob.load();
      if (job != nullptr && (s.getInt("sw_features", 0) & kPortAccessFeature)) job();
    }

    DailyGates gates;
    gates.restartHour = s.exists("dailyrestart") ? s.getInt("dailyrestart", 24) : 24;
    gates.snmpHour = s.exists("snmprestart") && (s.isTrue("snmpv1") || s.isTrue("snmpv3"))
                         ? s.getInt("snmprestart", 24)
                         : 24;
    if (!hourOn(gates.restartHour) && !hourOn(gates.snmpHour)) continue;
    struct tm local;
    if (!clock->localNow(&local)) continue;
    gates.uptimeTicks = clock->ticks();
    gates.year = local.tm_year + 1900;
    gates.hour = local.tm_hour;
    gates.lastHour = lastHour;
    switch (dailyAction(gates)) {
      case DailyAction::kNone:
        break;
      case DailyAction::kReboot:
        MLOG(STA, kUnit, "System will reboot initialized by dailyrestart (=%d) parameter...",
             gates.restartHour);
        shutdownType = SHUTDOWN_COLD_RESTART;
        startShutDown(1);
        return;
      case DailyAction::kSnmpRestart:
        MLOG(STA, kUnit, "Snmp daemon will restart initialized by snmprestart (=%d) parameter...",
             gates.snmpHour);
        postToTasksNamed("NET-SNMPD", staticTaskMessages[MSG_RECONFIGURE]);
        lastHour = gates.hour;
        break;
      case DailyAction::kUpdateLastHour:
        lastHour = gates.hour;
        break;
    }
  }
}

}  // namespace zeq
