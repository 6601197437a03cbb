// The "Notify" task: the single consumer of the event ring. It turns the
// recorded events into SNMP traps (queued at once for the agent's thread)
// and notification mails (on its next loop turn), mails the monitor log,
// sends the scheduled status mail, polls the POP3 mailbox for command mails
// and commits what those mails changed.
//
// The loop reads its ticks and local time from an injected clock, so a test
// drives the turns (startUp, pollAndCommit, afterWait) with a fake clock, a
// recording mailer (notify_mail.h) and a recording trap outlet; the thread
// only adds the waits.
#ifndef ZEQ_SERVICES_NOTIFY_TASK_H_
#define ZEQ_SERVICES_NOTIFY_TASK_H_

#include <stdint.h>
#include <time.h>

#include "core/task.h"
#include "services/command_commits.h"

namespace zeq {

class NotifyInbox;
class ParamTable;
class TimerClock;
class TrapOutlet;

// Event bits whose message makes the task send the traps at once.
constexpr uint32_t NOTIFY_TRAP_NOW_MASK = 0x2fe07f00;

struct NotifyDeps {
  TimerClock* clock = nullptr;            // null: the process's ticks and local time
  TrapOutlet* traps = nullptr;            // null: no trap target
  ParamTable* params = nullptr;           // command-mail commits; null: paramTable()
  NotifyInbox* inbox = nullptr;           // null: the process's (notifyInbox())
  int (*startShutDown)(int) = nullptr;    // null: core/shutdown_task.h
};

class NotifyTask : public Task {
 public:
  explicit NotifyTask(const NotifyDeps& deps = NotifyDeps());
  ~NotifyTask() override;

  void run() override;
  // Events to trap at once, the monitor mail, the mailbox now, a changed
  // configuration. The result drops TASK_MSG_NOTIFY when no work is pending,
  // so that waits end only for work.
  int onMessage(const TaskMessage& message) override;

  // The steps of run(), in order.
  // Claims the one instance of the process: 0 when another one runs.
  int begin();
  // After the first wait: drops what was recorded so far, reads the
  // configuration (sending the restart notice once) and hands the last
  // monitor file over.
  void startUp();
  // The mailbox poll when due, then the commit of what command mails set:
  // false when they asked for a restart.
  bool pollAndCommit();
  // Everything after the loop's wait.
  void afterWait();
  // After a restart request: the ShutDown task started, events no longer taken.
  void end();

  // Waits up to |seconds|, ending early when work is pending or the mailbox
  // poll is due: 1 early, 0 when the time was over.
  int waitFor(int seconds);

  // Queues the traps of the selected trap-pending slots, or the restart
  // notice for NOTIFY_RESTART: whether trap targets exist.
  int sendEventTraps(uint32_t events);
  // Whether traps, mail or the mailbox are configured; switches the event
  // sink and sends the restart notice the first time.
  int checkNotifyConfig(bool* pop3Ready, bool* mailConfigured);
  // The status mail when |now| lies in the configured window.
  void checkStatusSchedule(const struct tm& now);

  uint32_t pendingWork() const { return pendingWork_; }
  int monitorMailIndex() const { return monitorMailIndex_; }
  // What the command mails of the last poll left to commit.
  CommandCommits& commandCommits() { return commandCommits_; }

 private:
  uint64_t ticks();
  bool localNow(struct tm* out);
  void sendPendingMails();
  void dailyMonitor();
  // The next mailbox poll, at |seconds| of uptime (0: at once); the mailer
  // shows it on the mail page.
  void setNextMailboxPoll(int64_t seconds);

  TimerClock* clock_;
  TrapOutlet* traps_;
  ParamTable* params_;
  NotifyInbox* inbox_;
  int (*startShutDown_)(int);

  // Touched by this task's own thread only (onMessage runs in its waits).
  uint32_t pendingWork_ = 0;  // 1 configuration, 2 monitor mail, 4 mailbox now
  int monitorMailIndex_ = -1;
  bool mailConfigured_ = false;
  bool restartSent_ = false;
  bool reloadSchedule_ = true;
  int statusMinute_ = 0, statusHour_ = 0, statusDay_ = 7;
  long lastStatusWindow_ = -1;  // the hour whose status mail went out
  uint64_t statusDueAt_ = 0;
  int lastMonitorHour_ = -1;
  int64_t nextMailboxPoll_ = 0;  // uptime seconds; 0 = at once
  CommandCommits commandCommits_;
  bool owner_ = false;  // holds the inbox's claim
};

// Builds and starts the task with its 0x8000-byte stack: the id, or -1.
int startNotifyTask(const NotifyDeps& deps);

}  // namespace zeq

#endif  // ZEQ_SERVICES_NOTIFY_TASK_H_
