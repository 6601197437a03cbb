// What the mail client's two sessions, SMTP (smtp_session.h) and POP3
// (pop3_session.h), are built with. The notification mailer builds both from
// one of these, so that they report into the same MailStatus.
#ifndef ZEQ_SERVICES_MAIL_CLIENT_DEPS_H_
#define ZEQ_SERVICES_MAIL_CLIENT_DEPS_H_

#include <stdint.h>

namespace zeq {

class MailStatus;
class Task;

struct MailClientDeps {
  Task* owner = nullptr;             // the task whose waits the connections watch; null: the caller's
  uint64_t (*ticks)() = nullptr;     // uptime in 1/100 s; null: core/ticks.h
  MailStatus* status = nullptr;      // where progress goes (outlives the sessions); null: the session's own
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_CLIENT_DEPS_H_
