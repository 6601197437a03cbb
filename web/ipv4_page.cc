#include "web/ipv4_page.h"

#include <string.h>

#include <string>

#include "core/network_setup.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "params/param.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/param_form_page.h"

namespace zeq {

namespace {

std::string textOf(ParamTable& table, const char* name) {
  Param* param = table.findParam(name);
  return param != nullptr ? param->text() : std::string();
}

bool isOn(ParamTable& table, const char* name) {
  Param* param = table.findParam(name);
  return param != nullptr && param->isTrue();
}

}  // namespace

void setDhcpLeaseVars(PageContext& page, const DhcpLease& lease, uint64_t now) {
  if (lease.startTicks <= 0) return;
  page.setPageVar("DhcpHaveLease", "1");
  char text[64];
  formatUptime(uint64_t(lease.seconds) * 100, text, true);
  page.setPageVar("DhcpLease", text);
  const uint64_t start = uint64_t(lease.startTicks);
  formatUptime(now > start ? now - start : 0, text, true);
  page.setPageVar("DhcpGotLease", text);
  if (lease.renewAtTicks == 0) return;
  formatUptime(lease.renewAtTicks > now ? lease.renewAtTicks - now : 0, text, true);
  page.setPageVar("DhcpRenewal", text);
}

PageResult ipv4Page(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const char* action = request.method == METHOD_POST ? page.getFormValue("action") : nullptr;
  if (action != nullptr && strcmp(action, "set") == 0) {
    ParamTable& table = paramTable();
    const std::string addressBefore = textOf(table, "ip_addr");
    FormStoreReport report = applyFormToParams(page, nullptr, nullptr, false);
    if (!report.writes.results.empty()) {
      const std::string address = textOf(table, "ip_addr");
      bool byHttp = false;
      if (address != addressBefore) {
        byHttp = true;
        // The answer leads the browser to where the device will be; the
        // address itself changes with the restart, after the answer.
        page.replaceHost(address);
        holdAddressUntilRestart();
      } else if (textOf(table, "ip_setby") == "dhcp" && !isOn(table, "ip_dhcp")) {
        byHttp = true;
      }
      // Set with the form's values, committed with them in one go.
      if (byHttp) writeParamText(table, "ip_setby", "http");
      report.writes.commitBits = commitWrites(table, &report.writes.saveFailed);
      const PageResult shown = showFormStore(report, request, page, response);
      if (shown != PageResult::pageFile()) return shown;
    }
  }
  if (settings().isTrue("ip_dhcp")) setDhcpLeaseVars(page, ServiceStatus::dhcpLease(), nowTicks());
  return PageResult::pageFile();
}

}  // namespace zeq
