#include "web/relay_page.h"

#include <string>
#include <utility>

#include "core/gpio.h"
#include "core/message_catalog.h"
#include "core/settings.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/param_form_page.h"
#include "web/service_state_vars.h"

namespace zeq {
namespace {

constexpr uint32_t kRelayFeature = 0x400000;

// "clear": `relay_eves` back to 0 through the road, and the relay open.
FormStoreReport clearRelayEvents() {
  FormStoreReport report;
  ParamTable& table = paramTable();
  const bool wasSet = settings().getInt("relay_eves", 0) != 0;
  ParamWriteResult result = writeParamText(table, "relay_eves", "0");
  if (result.accepted() && wasSet) report.changed++;
  report.sent.push_back("0");
  report.writes.results.push_back(std::move(result));
  report.writes.commitBits = commitWrites(table, &report.writes.saveFailed);
  gpioDevice().setRelay(false);
  return report;
}

const char* relayStateText(Settings& s, bool pending) {
  if (s.text("relay_ctrl") == "fix") return s.isTrue("relay_on") ? "Closed (fixed)" : "Open (fixed)";
  return pending ? "Closed" : "open";
}

}  // namespace

std::vector<RelayEventRow> pendingRelayEvents(uint32_t events, const std::vector<RelayEventRow>& table) {
  std::vector<RelayEventRow> found;
  for (int bit = 0; bit < 32; bit++) {
    if (!(events & (1u << bit))) continue;
    for (const RelayEventRow& row : table) {
      if (row.code == (1u << bit)) {
        found.push_back(row);
        break;
      }
    }
  }
  // An exchange sort that swaps only a strictly later time ahead: equal
  // times keep their order.
  for (size_t end = found.size(); end > 1; end--) {
    for (size_t i = 0; i + 1 < end; i++) {
      if (found[i].time > found[i + 1].time) std::swap(found[i], found[i + 1]);
    }
  }
  return found;
}

PageResult relayPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  Settings& s = settings();
  if (!(uint32_t(s.getInt("sw_features", 0)) & kRelayFeature)) return PageResult::failed();
  if (request.method == METHOD_POST && page.getFormValue("clear") != nullptr) {
    const PageResult shown = showFormStore(clearRelayEvents(), request, page, response);
    if (shown != PageResult::pageFile()) return shown;
  } else {
    const PageResult stored = paramFormPage(request, page, response);
    if (stored != PageResult::pageFile()) return stored;
  }
  const std::vector<RelayEventRow> events =
      pendingRelayEvents(uint32_t(s.getInt("relay_eves", 0)), ServiceStatus::relayEvents());
  for (size_t j = 0; j < events.size(); j++) {
    page.setPageVarIndexed("Eves_", int(j), getmuText(events[j].text));
    const std::string at = dateTimeText(time_t(events[j].time));
    if (!at.empty()) page.setPageVarIndexed("EveT_", int(j), at.c_str());
  }
  page.setPageVarf("Eves#", "%d", int(events.size()));
  page.setPageVar("RelayState", getmuText(relayStateText(s, !events.empty())));
  page.setPageVar("RelayStatOrEve", getmuText(s.text("relay_ctrl") == "stat" ? "Status" : "Event"));
  return PageResult::pageFile();
}

}  // namespace zeq
