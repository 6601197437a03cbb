// The information index "/info/index.html": how long the daemon runs, its
// warm starts and crashes, and where the USB device list is found. The load
// chart's entry page shows the same index with the chart in its box.
#ifndef ZEQ_WEB_INFO_INDEX_PAGE_H_
#define ZEQ_WEB_INFO_INDEX_PAGE_H_

#include <stdint.h>

#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

// The run's facts the index shows.
struct RunFacts {
  uint64_t ticks = 0;
  int warmStarts = 0;
  int crashCount = 0;
  bool previousRunCrashed = false;
  bool usbDevicesFile = false;  // "/proc/bus/usb/devices" exists
  bool wifi = false;            // the board has a Wi-Fi radio
  bool cardFoundMounted = false;  // the card's mount found it still mounted
};
RunFacts currentRunFacts();

// Alivetime, Kickoffs, Crashes (only after crashes or a card found still
// mounted) and UsbDeviceInfoPath.
void setInfoIndexVars(PageContext& page, const RunFacts& facts);

PageResult infoIndexPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_INFO_INDEX_PAGE_H_
