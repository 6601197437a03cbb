#include "web/mail_pages.h"

#include <stdio.h>

#include "core/event_codes.h"
#include "core/message_catalog.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "params/commit_effects.h"
#include "web/page_registry.h"
#include "web/param_form_page.h"
#include "web/service_status.h"

namespace zeq {

int64_t secondsUntilMailCheck(int64_t nextSeconds, uint64_t nowTicks) {
  const int64_t left = nextSeconds - int64_t((nowTicks + 50) / 100);
  return left > 0 ? left : 0;
}

std::string engineIdText(const std::string& id) {
  std::string text;
  char pair[3];
  for (unsigned char byte : id) {
    snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

PageResult emailPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  if (request.method == METHOD_POST && page.getFormValue("checknow") != nullptr) {
    const CommitHooks hooks = commitHooks();
    if (hooks.postNotify) hooks.postNotify(NOTIFY_POLL_MAILBOX, -1);
    if (webApplication != nullptr) webApplication->setReturnPage(page);
    page.setWaitSeconds(5);
    return showWaitPage(page, response, getmuText("Check email now..."));
  }
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  const MailCounters mail = ServiceStatus::mail();
  page.setPageVarf("emails_in", "%lu", mail.fetched);
  page.setPageVarf("emails_spam", "%lu", mail.discarded);
  page.setPageVarf("emails_out", "%lu", mail.sent);
  page.setPageVar("emails_instat", mail.inState);
  page.setPageVar("emails_inerr", mail.inError);
  page.setPageVar("emails_outstat", mail.outState);
  page.setPageVar("emails_outerr", mail.outError);
  page.setPageVarf("emails_next", "%lld", (long long)secondsUntilMailCheck(mail.nextCheckSeconds, nowTicks()));
  return stored;
}

PageResult notifyPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  const NotifyCounters counters = ServiceStatus::notify();
  for (int k = 0; k < 2; k++) {
    page.setPageVarIndexedf("NotieSOk_", k + 1, "%d", counters.mailsSent[k]);
    page.setPageVarIndexedf("NotieSKo_", k + 1, "%d", counters.mailsFailed[k]);
    if (counters.trapsSent[k] < 0) {
      page.setPageVarIndexed("TrapsOut_", k + 1, "---");
    } else {
      page.setPageVarIndexedf("TrapsOut_", k + 1, "%d", counters.trapsSent[k]);
    }
  }
  // Plain texts: the engine escapes them where the page shows them.
  const std::string subject = settings().text("mailsub");
  page.setPageVar("MailSub", subject.c_str());
  page.setPageVar("MailSubExt", ServiceStatus::mailSubject("<event>", subject).c_str());
  const std::string engineId = ServiceStatus::snmpEngineId();
  if (!engineId.empty()) page.setPageVar("EngineID", engineIdText(engineId).c_str());
  return stored;
}

}  // namespace zeq
