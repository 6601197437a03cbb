#include "web/usb_port_table.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "core/message_catalog.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "params/product_info.h"
#include "web/html_text.h"

namespace zeq {

namespace {

std::string portParam(const char* prefix, int port) {
  char name[48];
  snprintf(name, sizeof name, "%s%d", prefix, port);
  return settings().text(name);
}

std::string orUnknown(const std::string& text) { return text.empty() ? "???" : text; }

// |format| with each "%s" replaced, in order, by the next of |values|. The
// format is a translated text, so it is never handed to printf.
std::string fillIn(const char* format, std::initializer_list<std::string> values) {
  std::string out;
  auto value = values.begin();
  for (const char* c = format; *c != '\0'; c++) {
    if (c[0] == '%' && c[1] == 's' && value != values.end()) {
      out += *value++;
      c++;
    } else {
      out += *c;
    }
  }
  return out;
}

const UsbOwnerSnapshot* ownerOf(const UsbPortTableView& view, int index) {
  for (const UsbOwnerSnapshot& o : view.owners) {
    if (o.index == index) return &o;
  }
  return nullptr;
}

// The port's state line from one device: who holds it, or whether its ID
// filter lets it be taken. Markup; empty when there is nothing to say.
std::string deviceStateMarkup(const UsbPortTableView& view, const UsbDeviceSnapshot& device) {
  if (device.state == 3) {
    const UsbOwnerSnapshot* owner = ownerOf(view, device.index);
    // A use whose owner has not been recorded yet shows no state.
    if (owner == nullptr || owner->user.empty()) return "";
    char held[kTimeTextSize];
    const uint64_t since = owner->openTicks != 0 && view.now > owner->openTicks ? view.now - owner->openTicks : 0;
    formatUptime(since, held, true);
    return fillIn(getmuText("Occupied by %s &#128337;%s"), {escapedHtml(owner->user.c_str()), held});
  }
  return escapedHtml(getmuText(device.idFilterPasses ? "Available" : "No access"));
}

}  // namespace

const char* usbSocketGeneration(uint32_t product, int port) {
  if (product == 324) return nullptr;
  if (product == 317 || product == 319) return "2.0";
  const int fast = product == 295 ? 5 : 4;
  return port >= 1 && port <= fast ? "3.0" : "2.0";
}

std::string vlanBindingMarkup(int binding, int ports, int vlanId) {
  if (binding <= 0) return "&lowast;";
  // There are ports + 1 IP-VLANs, and the USB server honours a binding to
  // the last one too.
  if (binding > ports + 1) return "&mdash;";
  char text[32];
  snprintf(text, sizeof text, "%d:%d", binding, vlanId);
  return text;
}

const char* protectionMark(std::string_view mode, bool allListed) {
  if (mode == "keyids") return allListed ? "status" : "statusred";
  if (mode == "ids") return allListed ? "chain" : "chainred";
  if (mode == "key") return "lock";
  return nullptr;
}

std::string deviceItemMarkup(const UsbDeviceSnapshot& device, int port, bool first) {
  const std::string manufacturer = escapedHtml(orUnknown(device.manufacturer).c_str());
  const std::string product = escapedHtml(orUnknown(device.product).c_str());
  const std::string serial = escapedHtml(orUnknown(device.serial).c_str());
  char ids[2][8];
  snprintf(ids[0], sizeof ids[0], "%04x", unsigned(device.vendorId) & 0xffffu);
  snprintf(ids[1], sizeof ids[1], "%04x", unsigned(device.productId) & 0xffffu);
  std::string item = "<li ";
  if (!first) item += "name=\"succ" + std::to_string(port) + "\" style=\"display:none;\" ";
  item += "title=\"" + manufacturer + " (" + ids[0] + ") " + product + " (" + ids[1] + ") " + serial + "\"> ";
  item += manufacturer + " " + product + " </li>";
  return item;
}

void setUsbPortTable(PageContext& page, const UsbPortTableView& view) {
  const int ports = int(view.ports.size());
  const bool tlsOnly = settings().isTrue("tql_sec");
  int listed = 0;
  for (const UsbPortSnapshot& port : view.ports) {
    const int i = port.port;
    if (port.powerSetting != "on") {
      page.setPageVarIndexed("TQAB_dlist_", i,
                             getmuText(port.powerSetting == "fail" ? "Port deactivated by power limit violation"
                                                                    : "Port deactivated"));
      continue;
    }
    std::string list = "<ul>";
    int items = 0;
    const std::string tag = portParam("tql_tag_", i);
    if (!tag.empty()) {
      list += "<li>" + escapedHtml(tag.c_str()) + "</li>";
      items++;
    }
    const std::string mode = portParam("tql_accctrl_", i);
    const bool idList = mode == "ids" || mode == "keyids";
    bool allListed = true, inUse = false, overTls = false, stateSet = false;
    for (const UsbDeviceSnapshot& device : view.devices) {
      if (device.port != i || device.state < 2) continue;
      list += deviceItemMarkup(device, i, items == 0);
      items++;
      listed++;
      if (!stateSet) {
        const std::string state = deviceStateMarkup(view, device);
        if (!state.empty()) {
          page.setPageMarkup(("TQAB_devs_" + std::to_string(i)).c_str(), state.c_str());
          stateSet = true;
        }
      }
      if (device.state == 3) {
        inUse = true;
        const UsbOwnerSnapshot* owner = ownerOf(view, device.index);
        if (owner != nullptr && owner->overTls) overTls = true;
      }
      if (idList && allListed && !device.idListed) allListed = false;
    }
    const bool hasDevice = items > (tag.empty() ? 0 : 1);
    if (items > 0) {
      list += "</ul>";
      page.setPageMarkup(("TQAB_dlist_" + std::to_string(i)).c_str(), list.c_str());
      if (items > 1) page.setPageVarIndexed("TQAB_succs_", i, "1");
    }
    if (tlsOnly && hasDevice) page.setPageVarIndexed("TQAB_sec_", i, "1");
    if (overTls) page.setPageVarIndexed("TQAB_ssl_", i, "1");
    if (const char* generation = usbSocketGeneration(view.product, i)) {
      page.setPageVarIndexed("TQAB_23_", i, generation);
    }
    if (inUse && view.viewerLevel >= 3) page.setPageVarIndexed("TQAB_hot_", i, "1");
    if (const char* mark = protectionMark(mode, allListed)) page.setPageVarIndexed("TQAB_protect_", i, mark);
    const int binding = settings().getInt(("tql_2vlan_" + std::to_string(i)).c_str(), 0);
    int vlanId = -1;
    if (binding > 0) vlanId = settings().getInt(("ipvlan_id_" + std::to_string(binding)).c_str(), -1);
    page.setPageMarkup(("TQAB_VLan_" + std::to_string(i)).c_str(),
                       vlanBindingMarkup(binding, ports, vlanId).c_str());
  }
  page.setPageVarf("USB_PLUGGED", "%d", listed);
}

PageResult usbPortTableVars(PageContext& page) {
  UsbPortTableView view;
  view.product = productInfo().hw_project;
  view.viewerLevel = settings().isTrue("sessKeys") ? page.accessLevel() : 4;
  view.now = nowTicks();
  view.ports = usbPortSnapshots();
  view.devices = usbDeviceSnapshots();
  view.owners = usbOwnerSnapshots();
  setUsbPortTable(page, view);
  return PageResult::pageFile();
}

}  // namespace zeq
