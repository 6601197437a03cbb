#include "web/usb_port_pages.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings.h"
#include "params/param.h"
#include "params/param_list.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "usbserver/usb_server_face.h"
#include "web/param_form_page.h"
#include "web/usb_port_table.h"

namespace zeq {

namespace {

// The ID list keeps to one line of the status box.
constexpr size_t kIdListRoom = 68;

std::string member(const char* prefix, int n) { return prefix + std::to_string(n); }

// Every parameter a port's page shows, for port |n| of |ports|.
bool portParamsExist(int n, int ports) {
  if (n < 1 || n > ports) return false;
  for (const char* prefix : {"tql_2vlan_", "tql_accctrl_", "tql_vendprodIDs_", "tql_tag_", "tql_dscr_"}) {
    if (!settings().exists(member(prefix, n).c_str())) return false;
  }
  std::vector<std::string> twice = {"tql_pkkey_"};
  if (uint32_t(settings().getInt("sw_features", 0)) & FEATURE_PORT_KEYS) {
    twice.push_back("tql_pkvalid_");
    twice.push_back("tql_pkalive_");
  }
  for (const std::string& prefix : twice) {
    if (!settings().exists(member(prefix.c_str(), n).c_str()) ||
        !settings().exists(member(prefix.c_str(), n + ports).c_str())) {
      return false;
    }
  }
  return true;
}

// "Prefix_k" = "1" for the current choice k of list |name| (0 when it has
// none), and its label when |labelVar| is given.
void setChoiceVars(PageContext& page, const std::string& name, const char* prefix, const char* labelVar) {
  P3List* list = paramTable().find<P3List>(name);
  const int index = list != nullptr && list->index() >= 0 && list->index() < list->count() ? list->index() : 0;
  page.setPageVarIndexed(prefix, index, "1");
  if (labelVar != nullptr && list != nullptr) page.setPageVar(labelVar, list->label());
}

// The vendor and product IDs of the port's devices, and the first one's
// strings.
void setDeviceVars(PageContext& page, int n) {
  std::string ids;
  for (const UsbDeviceSnapshot& d : usbDeviceSnapshots()) {
    if (d.port != n) continue;
    if (ids.empty()) {
      const std::string manufacturer = d.manufacturer.empty() ? "???" : d.manufacturer;
      const std::string serial = d.serial.empty() ? "???" : d.serial;
      page.setPageVarIndexed("TQAB_manu_", n, manufacturer.c_str());
      page.setPageVar("TQABprodN", d.product.empty() ? "???" : d.product.c_str());
      page.setPageVarIndexed("TQAB_sern_", n, serial.c_str());
      page.setPageVarf(member("TQAB_prodID_", n).c_str(), "%04x", unsigned(d.productId) & 0xffffu);
      page.setPageVarf(member("TQAB_vendID_", n).c_str(), "%04x", unsigned(d.vendorId) & 0xffffu);
      // The numbered names are for loops over the ports; the port's own
      // template reads them without the number.
      page.setPageVar("TQAB_manu", manufacturer.c_str());
      page.setPageVar("TQAB_sern", serial.c_str());
      page.setPageVarf("TQAB_prodID", "%04x", unsigned(d.productId) & 0xffffu);
      page.setPageVarf("TQAB_vendID", "%04x", unsigned(d.vendorId) & 0xffffu);
    }
    char id[16];
    snprintf(id, sizeof id, "%s%04x:%04x", ids.empty() ? "" : ", ", unsigned(d.vendorId) & 0xffffu,
             unsigned(d.productId) & 0xffffu);
    if (ids.size() + strlen(id) > kIdListRoom) break;
    ids += id;
  }
  if (!ids.empty()) page.setPageVar("TQAB_pvIDs", ids.c_str());
}

// A translated title with the port number in place of its "%d"; the
// catalogue's text is never used as a format.
std::string withPort(const char* title, int n) {
  std::string text = title;
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}

// The form's refusals under fixed names, so that the one template of every
// port shows them beside their fields ("Err_tag" for `tql_tag_`n).
void setRefusalAliases(PageContext& page, int n, int ports) {
  for (const UsbPortRefusalAlias& f : usbPortRefusalAliases()) {
    const std::string name = member(f.prefix, f.second ? n + ports : n);
    for (const char* kind : {"Err_", "Sent_"}) {
      if (const char* value = page.vars().find((kind + name).c_str())) {
        page.setPageVar((std::string(kind) + f.alias).c_str(), value);
      }
    }
  }
}

std::string shownParam(const std::string& name) {
  Param* param = paramTable().findParam(name);
  return param != nullptr ? shownValue(*param) : std::string();
}

}  // namespace

std::span<const UsbPortRefusalAlias> usbPortRefusalAliases() {
  static constexpr UsbPortRefusalAlias kAliases[] = {
      {"tql_accctrl_", false, "accctrl"}, {"tql_pkkey_", false, "key1"},      {"tql_pkkey_", true, "key2"},
      {"tql_vendprodIDs_", false, "ids"}, {"tql_2vlan_", false, "vlan"},      {"tql_tag_", false, "tag"},
      {"tql_dscr_", false, "dscr"},       {"tql_pkvalid_", false, "valid1"}, {"tql_pkvalid_", true, "valid2"},
      {"tql_pkalive_", false, "alive1"},  {"tql_pkalive_", true, "alive2"},
  };
  return kAliases;
}

PageResult usbSecurityPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  return usbPortTableVars(page);
}

PageResult usbPortPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const int n = page.pageNumber();
  const int ports = usbServerCounters().ports;
  if (!portParamsExist(n, ports)) return PageResult::failed();
  // The status and the security page of a port are one template.
  page.replaceFileName("usbportN.html");
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;

  setRefusalAliases(page, n, ports);
  page.setPageVarf("Slot", "%d", n);
  const std::vector<UsbPortSnapshot> portStates = usbPortSnapshots();
  if (size_t(n) <= portStates.size() && portStates[size_t(n - 1)].powerSetting == "on") setDeviceVars(page, n);

  const int binding = settings().getInt(member("tql_2vlan_", n).c_str(), 0);
  page.setPageVarf("VLanNum", "%d", binding);
  // The USB server honours a binding up to the port count + 1.
  if (binding <= 0) {
    page.setPageVar("TQAB_VLan", getmuText("every"));
  } else if (binding <= ports + 1) {
    page.setPageVarf("TQAB_VLan", "%d", binding);
  } else {
    page.setPageVar("TQAB_VLan", getmuText("none"));
  }

  setChoiceVars(page, member("tql_accctrl_", n), "SelAccc_", "Meth");
  const std::string ids = settings().text(member("tql_vendprodIDs_", n).c_str());
  page.setPageVar("VP", ids.empty() ? getmuText("None") : ids.c_str());
  page.setPageVar("VPro", ids.c_str());
  page.setPageVarf("Key2Idx", "%d", n + ports);
  // The keys are secrets: the page shows their mask, never the key.
  page.setPageVar("KeyVal1", shownParam(member("tql_pkkey_", n)).c_str());
  page.setPageVar("KeyVal2", shownParam(member("tql_pkkey_", n + ports)).c_str());
  page.setPageVar("TqlTag", settings().text(member("tql_tag_", n).c_str()).c_str());
  page.setPageVar("TqlDscr", settings().text(member("tql_dscr_", n).c_str()).c_str());
  if (uint32_t(settings().getInt("sw_features", 0)) & FEATURE_PORT_KEYS) {
    setChoiceVars(page, member("tql_pkvalid_", n), "SelVali1_", "Val1");
    setChoiceVars(page, member("tql_pkvalid_", n + ports), "SelVali2_", "Val2");
    page.setPageVar("PKalive1", settings().text(member("tql_pkalive_", n).c_str()).c_str());
    page.setPageVar("PKalive2", settings().text(member("tql_pkalive_", n + ports).c_str()).c_str());
  }
  page.setPageVar("PortStatus", withPort(getmuText("USB port %d status"), n).c_str());
  page.setPageVar("PortCfg", withPort(getmuText("USB port %d security"), n).c_str());
  page.setPageVar("PortDscr", withPort(getmuText("USB port %d description"), n).c_str());
  return PageResult::pageFile();
}

}  // namespace zeq
