// The body of the "Wifi Info" stream, made of the Wi-Fi manager's record:
// the radio, the supplicant's status and every scanned station with its
// information elements. Texts from the supplicant or the air are escaped
// by the device-text rule, bytes outside printable ASCII shown as "\xNN".
#ifndef ZEQ_WEB_WIFI_INFO_BODY_H_
#define ZEQ_WEB_WIFI_INFO_BODY_H_

#include <string>
#include <string_view>

#include "web/service_status.h"

namespace zeq {

// The body's HTML. While the supplicant scans only the waiting line.
std::string wifiInfoHtml(const WifiInfo& info);

// |text| for the page: bytes outside printable ASCII (but tab and newline)
// as "\xNN", then escaped by the device-text rule (web/html_text.h).
std::string escapedForPage(std::string_view text);

}  // namespace zeq

#endif  // ZEQ_WEB_WIFI_INFO_BODY_H_
