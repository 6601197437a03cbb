#include "services/notify_mail.h"

namespace zeq {

namespace {

NotifyMailCalls calls;

// No mail client yet: nothing is sent, nothing was attempted.
class CountingMail : public NotifyMail {
 public:
  int sendEventMail(uint32_t) override {
    calls.eventMails++;
    return 0;
  }
  int sendMonitorMail(int) override {
    calls.monitorMails++;
    return 0;
  }
  int pop3Session(CommandCommits&) override {
    calls.pop3Sessions++;
    return 1;
  }
};

CountingMail defaultMail;
std::atomic<NotifyMail*> registered{nullptr};

}  // namespace

NotifyMail& notifyMail() {
  NotifyMail* mail = registered.load(std::memory_order_acquire);
  return mail != nullptr ? *mail : defaultMail;
}

void setNotifyMail(NotifyMail* mail) { registered.store(mail, std::memory_order_release); }

bool notifyMailRegistered() { return registered.load(std::memory_order_acquire) != nullptr; }

const NotifyMailCalls& defaultNotifyMailCalls() { return calls; }

}  // namespace zeq
