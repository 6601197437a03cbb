// The stations the supplicant's scans found, in the order it reported
// them: added on "BSS-ADDED" from the supplicant's "BSS" reply, removed on
// "BSS-REMOVED", read by the status pages under their lock. Also the scan
// state: when the last scan completed, and a pending scan that expires.
#ifndef ZEQ_SERVICES_WIFI_STATIONS_H_
#define ZEQ_SERVICES_WIFI_STATIONS_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace zeq {

struct WifiStation {
  int id = 0;
  std::string bssid;
  int freq = 0;
  int channel = 0;
  unsigned capabilities = 0;
  int noise = 0;
  int level = 0;
  std::string flags;
  std::string ssid;
  std::vector<uint8_t> ie;  // the decoded information elements
};

// The channel of a frequency in MHz (2.4 GHz, 4.9 GHz and 5 GHz bands);
// 0 for one of no channel.
int wlanFreqToChannel(int mhz);

// One "key=value" line of a "BSS" reply into |station|. The SSID taken from
// the first element when the reply names none is bounded by that element.
void parseBssReply(WifiStation* station, std::string_view line);
// A whole "BSS" reply.
WifiStation stationFromBssReply(std::string_view reply);

// The list.
void addWifiStation(WifiStation station);
// Removes the first station of exactly |bssid|: whether one was removed.
bool removeWifiStation(std::string_view bssid);
std::vector<WifiStation> wifiStations();
int wifiStationCount();
void clearWifiStationsForTest();

// The scan state, in ticks of the board's counter.
constexpr int64_t kScanPending = -1;
// Ticks after which a scan without results no longer counts as pending.
constexpr int64_t kScanExpiryTicks = 3000;
int64_t wifiScanTicks();
// A scan completed now: returns the station count for `wifi_surveyhits`.
int scanCompleted();

// Whether start-up found the Wi-Fi radio (set once, by the Wi-Fi manager's
// start).
void setWifiRadioPresent(bool present);
bool wifiRadioPresent();

// Asks the supplicant on "wlan0" for a scan unless one is pending: 1 when
// one is pending or was started, 0 when the supplicant cannot be reached
// or refused (the previous state then stays).
int requestWifiScan();

}  // namespace zeq

#endif  // ZEQ_SERVICES_WIFI_STATIONS_H_
