// The mails of the notification task, behind one interface: the event and
// status mails, the monitor mail and the POP3 session that fetches command
// mails. The notification task owns the queue (which events wait for a
// mail, when the status mail and the mailbox poll are due); the mailer only
// composes and sends. Every call runs in the "Notify" thread, reads the
// event ring only through its methods (each locks it for its own length),
// holds no lock across network I/O and may see NotifyTask::onMessage run
// inside its waits.
//
// Until a mailer is registered, the default one sends nothing and counts the
// calls; tests register a recording fake.
#ifndef ZEQ_SERVICES_NOTIFY_MAIL_H_
#define ZEQ_SERVICES_NOTIFY_MAIL_H_

#include <stdint.h>

#include <atomic>

#include "services/command_commits.h"

namespace zeq {

class NotifyMail {
 public:
  virtual ~NotifyMail() = default;
  // Mails the events of |events| (OR of event bits; NOTIFY_RESTART for the
  // restart mail, NOTIFY_STATUS_MAIL for the status mail): 1 when a mail
  // was attempted, 0 when no recipient asks for these events.
  virtual int sendEventMail(uint32_t events) = 0;
  // Mails monitor file |index|, or every file when |index| is negative: the
  // send result.
  virtual int sendMonitorMail(int index) = 0;
  // Fetches and handles the command mails: 1 when every message was
  // processed and deleted, else 0 (also at once when `pop3` is off). What
  // their changes ask of the commit goes into |commits|; once that asks for
  // a restart, no further message is handled.
  virtual int pop3Session(CommandCommits& commits) = 0;
  // A run of the notification task begins: the mail counts it shows start
  // from 0 again.
  virtual void startRun() {}
  // The notification task's next mailbox poll, in uptime seconds (0: at
  // once), for the mail page.
  virtual void nextPollAt(int64_t /*seconds*/) {}
};

// The registered mailer.
NotifyMail& notifyMail();
// Registers |mail| (nullptr restores the default); the caller keeps it alive.
void setNotifyMail(NotifyMail* mail);
// Whether a mailer other than the default one is registered.
bool notifyMailRegistered();

// What the default mailer was asked for.
struct NotifyMailCalls {
  std::atomic<int> eventMails{0};
  std::atomic<int> monitorMails{0};
  std::atomic<int> pop3Sessions{0};
};
const NotifyMailCalls& defaultNotifyMailCalls();

}  // namespace zeq

#endif  // ZEQ_SERVICES_NOTIFY_MAIL_H_
