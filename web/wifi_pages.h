// "/network/wifi.html" and "/network/wifis.html": the Wi-Fi settings with
// the state of the link, and the table of the stations the scans found,
// which the page's script loads into its table. Every text that came from
// the supplicant or over the air is escaped: an SSID is chosen by whoever
// runs an access point nearby.
#ifndef ZEQ_WEB_WIFI_PAGES_H_
#define ZEQ_WEB_WIFI_PAGES_H_

#include <string>

#include "web/page_context.h"
#include "web/page_result.h"
#include "web/service_status.h"

namespace zeq {

class ResponseWriter;

// The signal class of a level in dBm: the picture "wfl l<class>".
int wifiSignalClass(int level);

// "2.4GHz" below 4700 MHz, else "5GHz".
const char* wifiBandText(int freq);

// The scan table's answer: "SCANNING|" while a scan runs, else the
// supplicant's state, "|" and one table row per station.
std::string wifiTableBody(const WifiScan& scan);

PageResult wifiPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// A form field "scan" beginning with '1' asks for a new scan first.
PageResult wifiScanPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_WIFI_PAGES_H_
