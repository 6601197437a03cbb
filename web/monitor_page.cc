#include "web/monitor_page.h"

#include <string.h>

#include <string>

#include "core/event_codes.h"
#include "core/message_catalog.h"
#include "core/monitor_log.h"
#include "core/settings.h"
#include "params/commit_effects.h"
#include "params/param.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/page_registry.h"
#include "web/param_form_page.h"
#include "web/service_state_vars.h"
#include "web/service_status.h"

namespace zeq {

const char* const kMonitorCategoryNames[kMonitorCategories] = {
    "Errors", "System Status", "Parameter changes", "USB ports", "Device access",
};

namespace {

// The event that has "Notify" mail the monitor log now.
constexpr uint32_t kMonitorMailNow = NOTIFY_MONITOR_FILE;

bool isSet(Settings& s, const char* name) { return !s.text(name).empty(); }

// Whether a mail can go out: the SMTP server, with authentication also an
// account (SMTP's own or else POP3's).
bool smtpReady(Settings& s) {
  if (!s.isTrue("smtp_auth")) return isSet(s, "smtp_srv");
  return (isSet(s, "smtp_usr") && isSet(s, "smtp_pwd")) || (isSet(s, "pop3_usr") && isSet(s, "pop3_pwd"));
}

bool webDavReady(Settings& s) {
  return s.isTrue("wdav_on") && isSet(s, "wdav_url") && isSet(s, "wdav_usr") && isSet(s, "wdav_pwd");
}

// "bupnow": the current file goes to the WebDAV upload (a new file hands it
// over) or, failing that, by mail. False when neither can take it.
bool startBackupNow(PageContext& page, ResponseWriter& response, PageResult* result) {
  Settings& s = settings();
  const char* text = nullptr;
  if (!ServiceStatus::webDav().busy && s.isTrue("wdav_monion")) {
    monitorLog().newFile();
    page.setWaitSeconds(8);
    text = "Backup monitoring data...";
  } else if (s.isTrue("monimail") && isSet(s, "monimailto")) {
    CommitHooks hooks = commitHooks();
    if (!hooks.postNotify) return false;
    hooks.postNotify(kMonitorMailNow, -1);
    page.setWaitSeconds(5);
    text = "Send email now...";
  } else {
    return false;
  }
  if (webApplication != nullptr) webApplication->setReturnPage(page);
  *result = showWaitPage(page, response, getmuText(text));
  return true;
}

}  // namespace

FormStoreReport storeMonitorForm(PageContext& page) {
  // Only a posted form: the boxes a query lacks would clear the word.
  if (page.request().method != METHOD_POST) return FormStoreReport();
  const char* action = page.getFormValue("action");
  if (action == nullptr || strcmp(action, "set") != 0) return FormStoreReport();
  uint32_t boxes = 0;
  FormStoreReport report = applyFormToParams(page, "MoniFlag_", &boxes, false);
  ParamTable& table = paramTable();
  // Compared with the table the word is written to.
  const Param* current = table.findParam("moniflags");
  const uint32_t flags = current != nullptr ? uint32_t(current->getInt()) : 0;
  if (boxes != flags) {
    const std::string word = std::to_string(boxes);
    ParamWriteResult result = writeParamText(table, "moniflags", word);
    if (result.accepted()) report.changed++;
    report.sent.push_back(word);
    report.writes.results.push_back(std::move(result));
  }
  if (!report.writes.results.empty()) report.writes.commitBits = commitWrites(table, &report.writes.saveFailed);
  return report;
}

PageResult monitorPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const FormStoreReport report = storeMonitorForm(page);
  if (!report.writes.results.empty()) {
    const PageResult shown = showFormStore(report, request, page, response);
    if (shown != PageResult::pageFile()) return shown;
  }
  Settings& s = settings();
  const uint32_t flags = uint32_t(s.getInt("moniflags", 0));
  page.setPageVarf("MonitorMsgs", "%ld", monitorLog().linesWritten());
  page.setPageVarf("MONIFlag#", "%d", kMonitorCategories);
  for (int i = 0; i < kMonitorCategories; i++) {
    page.setPageVarIndexed("MoniFlagName_", i, getmuText(kMonitorCategoryNames[i]));
    page.setPageVarIndexed("MoniFlagVal_", i, (flags >> i) & 1 ? "1" : "0");
  }
  const std::string subject = s.text("monimailsub");
  page.setPageVar("MailSub", subject.c_str());
  page.setPageVar("MailSubExt", ServiceStatus::mailSubject("Monitor", subject).c_str());
  const NotifyCounters counters = ServiceStatus::notify();
  page.setPageVarf("MailSentOk", "%ld", counters.monitorMailsSent);
  page.setPageVarf("MailSentKo", "%ld", counters.monitorMailsFailed);

  const char* action = request.method == METHOD_POST ? page.getFormValue("action") : nullptr;
  if (action != nullptr && strcmp(action, "bupnow") == 0) {
    PageResult waiting;
    if (startBackupNow(page, response, &waiting)) return waiting;
  }

  setSyslogStateVars(page);
  setWebDavStateVars(page, "WebDavMONI");
  if (s.isTrue("monibupdaily")) {
    page.setPageVarf("DailyBup", "%s (%d h)", getmuText("On"), s.getInt("monibuphh", 0));
  } else {
    page.setPageVar("DailyBup", getmuText("Off"));
  }
  page.setPageVar("SmtpOk", smtpReady(s) ? "1" : "0");
  page.setPageVar("WDavOk", webDavReady(s) ? "1" : "0");
  return PageResult::pageFile();
}

}  // namespace zeq
