#include "services/wifi_status.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>


namespace zeq {
namespace {

constexpr size_t kHeadBytes = 64;  // the level and frequency look this far only
const char kIndent[] = "\n            ";

struct IeName {
  int id;
  const char* name;
};
const IeName kIeNames[] = {
    {0, "Service Set Identity (SSID)"},
    {1, "Supported Rates"},
    {2, "FH Parameter Set"},
    {3, "DS Parameter Set"},
    {4, "CF Parameter Set"},
    {5, "Traffic Indication Map (TIM)"},
    {6, "IBSS Parameter Set"},
    {7, "(802.11d) Country"},
    {8, "(802.11d)Hopping Pattern Parameters"},
    {9, "(802.11d)Hopping Pattern Table"},
    {10, " (802.11d)Request"},
    {16, "Challenge text"},
    {32, "(802.11h)Power Constraint"},
    {33, "(802.11h)Power Capability"},
    {34, " (802.11h)Transmit Power Control (TPC) Request"},
    {35, "(802.11h)TPC Report"},
    {36, "(802.11h)Supported Channels"},
    {37, "(802.11h)Channel Switch Announcement"},
    {38, "(802.11h) Measurement Request"},
    {39, "(802.11h)Measurement Report"},
    {40, "(802.11h) Quiet"},
    {41, "(802.11h)IBSS DFS"},
    {42, "(802.11g)ERP information"},
    {48, "(802.11i)Robust Security Network"},
    {50, "(802.11g)Extended Supported Rates"},
    {221, "[b]Wi-Fi Protected Access"},
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (n < 0) return "";
  return std::string(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

}  // namespace

std::string wlanReplyValue(std::string_view key, std::string_view reply, size_t length, size_t room) {
  reply = reply.substr(0, length);
  while (!reply.empty()) {
    size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    if (line.substr(0, key.size()) == key) {
      std::string_view value = line.substr(key.size());
      if (room > 0 && value.size() > room - 1) value = value.substr(0, room - 1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    reply.remove_prefix(end + 1);
  }
  return "";
}

int wlanReplyFrequency(std::string_view reply) {
  std::string value = wlanReplyValue("freq=", reply, kHeadBytes);
  return value.empty() ? 0 : atoi(value.c_str());
}

bool wlanReplyLevel(std::string_view reply, const std::vector<WifiStation>& stations, int* level, int* noise) {
  *level = *noise = 0;
  std::string bssid = wlanReplyValue("bssid=", reply, kHeadBytes);
  if (bssid.empty()) return false;
  for (const WifiStation& s : stations) {
    if (s.bssid.compare(0, bssid.size(), bssid) == 0) {
      *level = s.level;
      *noise = s.noise;
      return true;
    }
  }
  return false;
}

const char* wlanIeName(int id) {
  for (const IeName& row : kIeNames) {
    if (row.id == id) return row.name;
  }
  return "unknown";
}

const char* wlanCipherName(int type) {
  static const char* const kNames[] = {"Use the group cipher suite (only valid for pairwise ciphers)",
                                       "WEP-40", "TKIP", "RESERVED", "CCMP", "WEP-104"};
  return type >= 0 && type <= 5 ? kNames[type] : "Unexpected";
}

const char* wlanAkmName(int type) {
  if (type == 1) return "802.1X or PMK caching";
  if (type == 2) return "Pre-shared key";
  return "Unexpected";
}

std::string wlanRsnInfo(const uint8_t* element, size_t size) {
  if (size < 2) return "";
  size_t length = element[1] < size - 2 ? element[1] : size - 2;
  const uint8_t* p = element + 2;
  const uint8_t* end = p + length;
  auto left = [&] { return size_t(end - p); };
  std::string out;
  if (left() < 6) return "RSN (cut)";
  out += format("RSN Ver.%d.%d GrpCiphers:%d(%s)", p[0], p[1], p[5], wlanCipherName(p[5]));
  p += 6;
  if (left() < 2) return out;
  int pairs = p[0] | p[1] << 8;
  out += format(" PairCiphers:%d:", p[0]);
  p += 2;
  for (int i = 0; i < pairs && left() >= 4; i++, p += 4) out += format(" %d(%s)", p[3], wlanCipherName(p[3]));
  if (left() < 2) return out;
  int akms = p[0] | p[1] << 8;
  out += format(" AuthSuits:%d:", p[0]);
  p += 2;
  for (int i = 0; i < akms && left() >= 4; i++, p += 4) out += format(" %d (%s )", p[3], wlanAkmName(p[3]));
  if (left() < 2) return out;
  int caps = p[0] | p[1] << 8;
  out += kIndent;
  out += format("Capabilities:%02x(PreAuth:%d NoPair:%d PTKCnt:%d GTKtCnt:%d)", p[0], caps & 1, (caps >> 1) & 1,
                (caps >> 2) & 3, (caps >> 4) & 3);
  return out;
}

namespace {

// The elements of |ie| in their order; an element's length past the data is
// cut to the data.
std::vector<WifiElementInfo> elementsOf(const std::vector<uint8_t>& ie) {
  std::vector<WifiElementInfo> elements;
  size_t at = 0;
  while (ie.size() - at >= 2) {
    WifiElementInfo e;
    e.id = ie[at];
    e.declaredLength = ie[at + 1];
    size_t length = ie[at + 1];
    if (length > ie.size() - at - 2) length = ie.size() - at - 2;
    e.content.assign(reinterpret_cast<const char*>(ie.data() + at + 2), length);
    e.name = wlanIeName(e.id);
    if (e.id == 48) e.detail = wlanRsnInfo(ie.data() + at, length + 2);
    elements.push_back(std::move(e));
    at += 2 + length;
  }
  return elements;
}

}  // namespace

WifiInfo wifiInfoOf(const WifiInfoInput& in) {
  WifiInfo info;
  info.scanning = wlanReplyValue("wpa_state=", in.status, in.status.size()) == "SCANNING";
  info.status = in.status;
  info.driver = in.driver;
  info.vendorId = in.vendorId;
  info.productId = in.productId;
  info.scanAgeTicks = in.scanAgeTicks;
  for (const WifiStation& s : in.stations) {
    WifiInfoStation station;
    station.id = s.id;
    station.bssid = s.bssid;
    station.ssid = s.ssid;
    station.flags = s.flags;
    station.channel = s.channel;
    station.freq = s.freq;
    station.capabilities = s.capabilities;
    station.level = s.level;
    station.noise = s.noise;
    station.elements = elementsOf(s.ie);
    info.stations.push_back(std::move(station));
  }
  return info;
}

}  // namespace zeq
