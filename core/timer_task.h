// The "LazyHubWatcher" task: the housekeeping clock of the process. Every 5
// seconds of the tick counter (or when a message arrives) it refreshes name
// resolution after a configuration change, and it triggers the daily reboot
// and the daily SNMP agent restart at their configured hours, once the
// process has run for an hour and the clock is plausible. Passes without a
// refresh also run the USB port access watchdog and the daily backup check.
#ifndef ZEQ_CORE_TIMER_TASK_H_
#define ZEQ_CORE_TIMER_TASK_H_

#include <stdint.h>
#include <time.h>

#include <atomic>

#include "core/task.h"

namespace zeq {

// Ticks between two passes of the task when no message comes first.
constexpr uint64_t kTimerPassTicks = 500;

// Uptime before the daily jobs may fire: 61 minutes.
constexpr uint64_t kDailyJobMinUptime = 366000;

// One pass's view of the daily jobs. Hours above 23 (or negative) are off.
struct DailyGates {
  uint64_t uptimeTicks;
  int year;         // local time
  int hour;         // local time
  int lastHour;     // last hour seen; 24 at start
  int restartHour;  // `dailyrestart`, 24 when absent
  int snmpHour;     // `snmprestart` with an SNMP version on, else 24
};

enum class DailyAction {
  kNone,            // nothing, last hour unchanged
  kReboot,          // restart the appliance (shutdown type 2)
  kSnmpRestart,     // restart the SNMP agent; last hour := hour
  kUpdateLastHour,  // last hour := hour
};

DailyAction dailyAction(const DailyGates& gates);

// The USB server's access watchdog, run at each pass without a refresh on
// products with port access control (`sw_features` bit 0x2000). Null
// (the start) runs nothing. Set before the task starts.
void setPortAccessWatchdogJob(void (*job)());
auto portAccessWatchdogJob() -> void (*)();

// The daily WebDAV backup's check, run at each pass without a refresh. Null
// runs nothing. Set before the task starts.
void setDailyBackupJob(void (*job)());
auto dailyBackupJob() -> void (*)();

// Run at each refresh after a configuration change: starts the mDNS
// responder again when it is wanted and none runs. Null runs nothing.
void setResponderRefreshJob(void (*job)());
auto responderRefreshJob() -> void (*)();

// Where the task reads the time; tests stand in for it.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual uint64_t ticks();
  virtual bool localNow(struct tm* out);
};

class TimerTask : public Task {
 public:
  // |clock| is not owned; null = the process's tick counter and local time.
  explicit TimerTask(TimerClock* clock = nullptr);
  void run() override;
  // TASK_MSG_RECONFIGURE asks the next pass to refresh.
  int onMessage(const TaskMessage& message) override;

 private:
  // Until kTimerPassTicks after the call on |clock|, or until a message.
  void awaitPass(TimerClock* clock);

  TimerClock* clock_;
  std::atomic<bool> refresh_{false};
  // A message came (also one served inside a pass): a pass is due now.
  std::atomic<bool> woken_{false};
};

}  // namespace zeq

#endif  // ZEQ_CORE_TIMER_TASK_H_
