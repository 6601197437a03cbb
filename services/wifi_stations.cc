#include "services/wifi_stations.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "core/hex_byte.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "services/wpa_control.h"

namespace zeq {
namespace {

std::mutex stationMutex;
std::vector<WifiStation>* stationList() {
  static auto* list = new std::vector<WifiStation>;
  return list;
}

std::mutex scanMutex;
int64_t lastScanTicks = 0;
uint64_t pendingSince = 0;

int decimal(std::string_view text) { return atoi(std::string(text).c_str()); }

bool inTable(int mhz, int from, int to, int step) {
  return mhz >= from && mhz <= to && (mhz - from) % step == 0;
}

}  // namespace

int wlanFreqToChannel(int f) {
  if (inTable(f, 2412, 2472, 5)) return (f - 2407) / 5;
  if (f == 2484) return 14;
  for (int j : {4915, 4920, 4925, 4935, 4940, 4945, 4960, 4980}) {
    if (f == j) return (f - 4000) / 5;
  }
  bool five = false;
  for (int j : {5035, 5040, 5045, 5055, 5060, 5080, 5160, 5340, 5480, 5825, 5845, 5865}) five |= f == j;
  five |= inTable(f, 5170, 5320, 10) || inTable(f, 5500, 5640, 10) || inTable(f, 5660, 5720, 10) ||
          inTable(f, 5745, 5805, 10);
  return five ? (f - 5000) / 5 : 0;
}

void parseBssReply(WifiStation* s, std::string_view line) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view key = line.substr(0, equals);
  std::string_view value = line.substr(equals + 1);
  if (key == "bssid") {
    if (s->bssid.empty()) s->bssid.assign(value);
  } else if (key == "id") {
    s->id = decimal(value);
  } else if (key == "freq") {
    s->freq = decimal(value);
    s->channel = wlanFreqToChannel(s->freq);
  } else if (key == "capabilities") {
    s->capabilities = unsigned(strtoul(std::string(value).c_str(), nullptr, 16));
  } else if (key == "noise") {
    s->noise = decimal(value);
  } else if (key == "level") {
    s->level = decimal(value);
  } else if (key == "flags") {
    s->flags.assign(value);
  } else if (key == "ssid") {
    s->ssid.assign(value);
  } else if (key == "ie") {
    std::optional<std::vector<uint8_t>> ie = bytesFromHex(value);
    if (!ie) return;
    s->ie = std::move(*ie);
    // The SSID element, read only within its length and the data.
    if (s->ssid.empty() && s->ie.size() >= 2 && s->ie[0] == 0) {
      size_t length = s->ie[1];
      if (length <= s->ie.size() - 2 && length <= 64) {
        s->ssid.assign(reinterpret_cast<const char*>(s->ie.data() + 2), length);
      }
    }
  }
}

WifiStation stationFromBssReply(std::string_view reply) {
  WifiStation station;
  while (!reply.empty()) {
    size_t end = reply.find('\n');
    parseBssReply(&station, reply.substr(0, end));
    if (end == std::string_view::npos) break;
    reply.remove_prefix(end + 1);
  }
  return station;
}

void addWifiStation(WifiStation station) {
  std::lock_guard<std::mutex> lock(stationMutex);
  stationList()->push_back(std::move(station));
}

bool removeWifiStation(std::string_view bssid) {
  std::lock_guard<std::mutex> lock(stationMutex);
  auto* list = stationList();
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (it->bssid == bssid) {
      list->erase(it);
      return true;
    }
  }
  return false;
}

std::vector<WifiStation> wifiStations() {
  std::lock_guard<std::mutex> lock(stationMutex);
  return *stationList();
}

int wifiStationCount() {
  std::lock_guard<std::mutex> lock(stationMutex);
  return int(stationList()->size());
}

void clearWifiStationsForTest() {
  std::lock_guard<std::mutex> lock(stationMutex);
  stationList()->clear();
  std::lock_guard<std::mutex> scan(scanMutex);
  lastScanTicks = 0;
  pendingSince = 0;
}

int64_t wifiScanTicks() {
  std::lock_guard<std::mutex> lock(scanMutex);
  if (lastScanTicks == kScanPending && nowTicks() - pendingSince > uint64_t(kScanExpiryTicks)) {
    lastScanTicks = int64_t(pendingSince);  // lost results: the scan is over
  }
  return lastScanTicks;
}

int scanCompleted() {
  {
    std::lock_guard<std::mutex> lock(scanMutex);
    lastScanTicks = int64_t(nowTicks());
  }
  int count = wifiStationCount();
  // `wifi_surveyhits` is a runtime word (read-only, volatile: never in the
  // parameter file, committed silently), so it is set in place, not
  // through the road that validates, saves and announces what is written.
  settings().setInt("wifi_surveyhits", count);
  return count;
}

namespace {
std::atomic<bool> radioPresent{false};
}  // namespace

void setWifiRadioPresent(bool present) { radioPresent = present; }
bool wifiRadioPresent() { return radioPresent.load(); }

int requestWifiScan() {
  if (wifiScanTicks() == kScanPending) return 1;
  WpaControl control(wpaSocketPath("wlan0"));
  if (!control.isOpen()) return 0;
  int64_t before;
  {
    std::lock_guard<std::mutex> lock(scanMutex);
    before = lastScanTicks;
    lastScanTicks = kScanPending;
    pendingSince = nowTicks();
  }
  Settings& s = settings();
  // A runtime word, set in place (see scanCompleted): -1 while a scan runs.
  int hitsBefore = s.getInt("wifi_surveyhits", 0);
  s.setInt("wifi_surveyhits", -1);
  if (!control.commandOk("SCAN")) {
    // "FAIL-BUSY" and the like: no scan runs, none is waited for.
    std::lock_guard<std::mutex> lock(scanMutex);
    lastScanTicks = before;
    s.setInt("wifi_surveyhits", hitsBefore);
    return 0;
  }
  return 1;
}

}  // namespace zeq
