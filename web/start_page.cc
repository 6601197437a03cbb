#include "web/start_page.h"

#include <stdlib.h>
#include <string.h>

#include "core/gpio.h"
#include "core/message_catalog.h"
#include "core/net_interface.h"
#include "core/sd_card.h"
#include "core/settings.h"
#include "core/status_display.h"
#include "params/param.h"
#include "params/product_info.h"
#include "usbserver/usb_server_face.h"
#include "web/ipv6_page.h"
#include "web/usb_port_table.h"

namespace zeq {

namespace {

// The wait before the page shows the port again, once its owners let go.
constexpr int kDisconnectWaitSeconds = 3;

uint32_t features() { return uint32_t(settings().getInt("sw_features", 0)); }

// A posted "disconnect=N" ends every use of port N. A user (level 2) may
// look at the table but not end another's use, so with logins on the field
// is ignored for them.
void disconnectPort(const HttpRequest& request, PageContext& page) {
  const char* field = page.getFormValue("disconnect");
  if (field == nullptr || request.method != METHOD_POST) return;
  char* end = nullptr;
  const long port = strtol(field, &end, 10);
  if (end == field || *end != '\0' || port < 1 || port > usbServerCounters().ports) return;
  if (settings().isTrue("sessKeys") && page.accessLevel() <= 2) return;
  page.setReturnPage("/start.html");
  page.setWaitSeconds(kDisconnectWaitSeconds);
  deactivateUsbPort(int(port));
}

void setIdentityVars(PageContext& page) {
  const ProductInfo& info = productInfo();
  page.setPageVarf("SerialNo", "%03d%04d%02d%05d", int(info.hw_project), int(info.year), int(info.month),
                   int(info.serial_no));
  page.setNowVar();
  const uint8_t* a = info.ethaddr;
  page.setPageVarf("MacAddr", "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// "act" for an active link or power input, "car" for a carrier only.
void setLinkAndPowerMarks(PageContext& page, int linkBits) {
  if (features() & FEATURE_RELAY) {
    // The inputs are active low.
    const uint32_t inputs = gpioDevice().inputWord();
    page.setPageVar("LeftPow", (inputs & 1) == 0 ? "act" : "");
    page.setPageVar("RightPow", (inputs & 2) == 0 ? "act" : "");
    return;
  }
  page.setPageVar("LeftLink", linkBits & 0x10 ? "act" : linkBits & 0x20 ? "car" : "");
  page.setPageVar("RightLink", linkBits & 0x01 ? "act" : linkBits & 0x02 ? "car" : "");
  // Two Ethernet ports only where two PHYs report: one row for the others,
  // whichever bit their one port reports in.
  const uint32_t product = productInfo().hw_project;
  if (product == 295 || product == 278) page.setPageVar("TwoNets", "1");
  // The status display keeps the supplies' state; without one the input
  // word says the same (a supply is there while its input bit is clear),
  // rather than both supplies shown off on a board that runs.
  StatusDisplay* display = statusDisplay();
  const uint32_t inputs = display != nullptr ? 0 : gpioDevice().inputWord();
  const int power = display != nullptr ? display->stateWord() : ((inputs & 1) ? 0 : 1) | ((inputs & 2) ? 0 : 2);
  page.setPageVar("LeftPow", power & 1 ? "act" : "");
  page.setPageVar("RightPow", power & 2 ? "act" : "");
}

bool wifiProduct(uint32_t product) {
  for (uint32_t p : {283u, 284u, 297u, 298u, 302u, 304u, 306u, 314u}) {
    if (p == product) return true;
  }
  return false;
}

}  // namespace

PageResult startPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  (void)response;
  disconnectPort(request, page);
  setIdentityVars(page);
  int linkBits = 0;
  if (mainInterface != nullptr) mainInterface->pollLinkState(&linkBits);
  setLinkAndPowerMarks(page, linkBits);
  page.setPageVar("SysType", "d-sys-ozt");
  if (wifiProduct(productInfo().hw_project)) {
    // A variable set twice keeps its first value: on the wired link the
    // link mark above stands.
    page.setPageVar(settings().isTrue("wifi") ? "WifiLink" : "LeftLink", "act");
  }
  if (features() & FEATURE_SD_CARD) {
    page.setPageVar("SDNam", sdCardLabel().c_str());
    if (settings().isTrue("autoSync") && sdCardState() != 3) {
      page.setPageVar("HeadInfo", getmuText("Writing to SD card not possible"));
    }
  }
  page.setPageVarf("MaxDevs", "%d", usbServerCounters().maxDevices);
  if (settings().isTrue("ipv6")) setIpv6ListVars(page);
  if (mainInterface != nullptr) {
    char link[81];
    if (mainInterface->linkStatusText(linkBits, link, sizeof link) > 0 && link[0] != '\0') {
      page.setPageVar("LinkString", link);
    }
  }
  return usbPortTableVars(page);
}

}  // namespace zeq
