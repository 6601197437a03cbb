#include "web/service_state_vars.h"

#include "core/message_catalog.h"
#include "core/time_text.h"
#include "web/html_text.h"
#include "web/page_context.h"
#include "web/service_status.h"

namespace zeq {

std::string dateTimeText(time_t when) {
  if (when == 0) return "";
  char text[kTimeTextSize];
  return formatDateTime(when, text) > 0 ? std::string(text) : std::string();
}

namespace {

void setNamed(PageContext& page, const std::string& prefix, const char* name, const std::string& value) {
  if (!value.empty()) page.setPageVar((prefix + name).c_str(), value.c_str());
}

// " &nbsp; " and |text| as markup, the text escaped.
void setSpacedMarkup(PageContext& page, const std::string& name, const std::string& text) {
  if (text.empty()) return;
  page.setPageMarkup(name.c_str(), (" &nbsp; " + escapedHtml(text.c_str())).c_str());
}

}  // namespace

void setWebDavStateVars(PageContext& page, const char* prefix) {
  const WebDavStatus status = ServiceStatus::webDav();
  const std::string p(prefix);
  setNamed(page, p, "State", status.state);
  setNamed(page, p, "SAt", dateTimeText(status.stateAt));
  // The error state means something only once an attempt failed.
  if (status.errorAt != 0) {
    setNamed(page, p, "KoStat", status.errorState);
    setSpacedMarkup(page, p + "KoAt", dateTimeText(status.errorAt));
  }
  setNamed(page, p, "OkAt", dateTimeText(status.okAt));
  if (status.retrying) setSpacedMarkup(page, p + "Retry", getmuText("(try again in some minutes)"));
}

void setSyslogStateVars(PageContext& page) {
  const SyslogStatus status = ServiceStatus::syslog();
  page.setPageVarf("SysLogNgMsgs", "%d", status.messages);
  if (status.state[0] != '\0') page.setPageVar("SysLogNgState", status.state);
  const std::string at = dateTimeText(status.stateAt);
  if (!at.empty()) page.setPageVar("SysLogNgSAt", at.c_str());
}

}  // namespace zeq
