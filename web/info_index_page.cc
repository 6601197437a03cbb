#include "web/info_index_page.h"

#include <unistd.h>

#include "core/paths.h"
#include "core/platform.h"
#include "core/run_state.h"
#include "core/sd_card.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "web/page_context.h"

namespace zeq {

RunFacts currentRunFacts() {
  RunFacts facts;
  facts.ticks = nowTicks();
  facts.warmStarts = warmStarts;
  facts.crashCount = crashCount;
  facts.previousRunCrashed = previousRunCrashed;
  facts.usbDevicesFile = access(boardPath("/proc/bus/usb/devices").c_str(), F_OK) == 0;
  facts.wifi = wifiPresent();
  facts.cardFoundMounted = sdCardFoundMounted();
  return facts;
}

void setInfoIndexVars(PageContext& page, const RunFacts& facts) {
  char uptime[kTimeTextSize];
  formatUptime(facts.ticks, uptime, false);
  page.setPageVar("Alivetime", uptime);
  page.setPageVarf("Kickoffs", "%d", facts.warmStarts);
  if (facts.crashCount != 0 || facts.previousRunCrashed || facts.cardFoundMounted) {
    page.setPageVarf("Crashes", " [%d%s]%s", facts.crashCount, facts.previousRunCrashed ? "!" : "",
                     facts.cardFoundMounted ? "!" : "");
  }
  page.setPageVar("UsbDeviceInfoPath",
                  facts.usbDevicesFile ? "/info/file?/proc/bus/usb/devices" : "/info/dir?/sys/bus/usb/devices");
  if (facts.wifi) page.setPageVar("WifiInfo", "1");
}

PageResult infoIndexPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  setInfoIndexVars(page, currentRunFacts());
  return PageResult::pageFile();
}

}  // namespace zeq
