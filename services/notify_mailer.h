// The mailer of the notification task: composes the event, status, restart
// and monitor mails and answers the command mails, sending them all through
// its SMTP session and fetching the command mails through its POP3 session
// (both report into one MailStatus). Registered with setNotifyMail at start-up, so that the
// "Notify" thread, the only one that calls it, reaches it through the
// NotifyMail seam.
#ifndef ZEQ_SERVICES_NOTIFY_MAILER_H_
#define ZEQ_SERVICES_NOTIFY_MAILER_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/event_ring.h"
#include "services/mail_client_deps.h"
#include "services/mail_status.h"
#include "services/notify_mail.h"
#include "services/pop3_session.h"
#include "services/smtp_session.h"

namespace zeq {

class ParamTable;

struct NotifyMailerDeps {
  MailClientDeps client;
  ParamTable* params = nullptr;  // null: paramTable()
  NotifyInbox* inbox = nullptr;  // the events mailed; null: the process's (notifyInbox())
  // Starts the firmware update from the anonymous update file |fd|, which
  // passed checkUpdateFile and holds the update's claim (taken over in every
  // case): 1 when it runs. Null: this build writes no firmware.
  int (*startUpdate)(int fd) = nullptr;
};

class NotifyMailer : public NotifyMail {
 public:
  explicit NotifyMailer(const NotifyMailerDeps& deps = NotifyMailerDeps());

  int sendEventMail(uint32_t events) override;
  int sendMonitorMail(int index) override;
  int pop3Session(CommandCommits& commits) override;
  void startRun() override { status().startRun(); }
  void nextPollAt(int64_t seconds) override { status().nextPollSeconds = seconds; }

  MailStatus& status() { return *status_; }

  // The subject text and the recipient switches of |events|: the text of
  // the last matching category, the two recipient flags.
  static std::string eventSubjectText(uint32_t events, bool* toFirst, bool* toSecond);

 private:
  // The slots this mail reports, oldest first.
  std::vector<NotifyEvent> pendingSlots(std::vector<int>* indexes);
  bool localNow(struct tm* out);
  int sendReplyMail(std::string body, const char* attachmentName = nullptr, const std::string* attachment = nullptr);
  void replyWithHeader(std::string_view eventText, std::string_view extra = "");
  // The command mail |entry| whose headers the POP3 session just read.
  MailHandling handleCommandMail(const MailListEntry& entry, CommandCommits& commits);
  MailHandling applyParameterMail(const MailListEntry& entry, CommandCommits& commits);
  MailHandling updateMail(const MailListEntry& entry);
  ParamTable& table();
  // The deps of both sessions, with the one MailStatus they share.
  MailClientDeps sessionDeps();

  NotifyMailerDeps deps_;
  NotifyInbox* inbox_;
  MailStatus ownStatus_;
  MailStatus* status_;
  SmtpSession smtp_;
  Pop3Session pop3_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_NOTIFY_MAILER_H_
