// The state of the Wi-Fi link read out of the supplicant's status replies
// and the scanned stations: key/value lines, frequency to channel, the
// names of 802.11 information elements and RSN suites, and the record of
// the "Wifi Info" stream, which the web renders (web/wifi_info_body.h).
// Every element is read within its own length and the block's.
#ifndef ZEQ_SERVICES_WIFI_STATUS_H_
#define ZEQ_SERVICES_WIFI_STATUS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/wifi_stations.h"
#include "web/service_status.h"

namespace zeq {

// The rest of the first line of |reply| (of which only the first |length|
// bytes count) that starts with |key|, at most |room| - 1 bytes; "" when
// none.
std::string wlanReplyValue(std::string_view key, std::string_view reply, size_t length, size_t room = 256);

// "freq=" of the reply's first 64 bytes; 0 when missing.
int wlanReplyFrequency(std::string_view reply);
// The level and noise of the station whose BSSID begins with the reply's
// "bssid=" (first 64 bytes) among |stations|: false when either is missing.
bool wlanReplyLevel(std::string_view reply, const std::vector<WifiStation>& stations, int* level, int* noise);

const char* wlanIeName(int id);
const char* wlanCipherName(int type);
const char* wlanAkmName(int type);

// The text of an RSN element (id, length, body) of |size| bytes; the
// element's own length bounds every read as well as |size|.
std::string wlanRsnInfo(const uint8_t* element, size_t size);

// What the "Wifi Info" stream shows, gathered by its caller.
struct WifiInfoInput {
  std::string status;          // the "STATUS-VERBOSE" reply
  std::string driver;          // the radio's driver, "" when unknown
  std::string vendorId, productId;  // the Wi-Fi module's USB ids (product 306), "" otherwise
  int64_t scanAgeTicks = 0;    // since the last completed scan
  std::vector<WifiStation> stations;
};

// The record the web renders: the status's state read, every element of
// the stations decoded within its own length and the block's.
WifiInfo wifiInfoOf(const WifiInfoInput& input);

}  // namespace zeq

#endif  // ZEQ_SERVICES_WIFI_STATUS_H_
