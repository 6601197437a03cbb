#include "services/wifi_status.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "web/html_text.h"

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

std::string escapedForPage(std::string_view text) {
  std::string plain;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      plain += char(c);
    } else if (c == '\n' || c == '\t') {
      plain += char(c);
    } else {
      plain += format("\\x%02x", c);
    }
  }
  return escapedHtml(plain, HtmlRule::kDeviceText);
}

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

std::string elementsText(const std::vector<uint8_t>& ie) {
  std::string out;
  size_t at = 0;
  while (ie.size() - at >= 2) {
    int id = ie[at];
    size_t length = ie[at + 1];
    // A length past the data is cut to the data.
    if (length > ie.size() - at - 2) length = ie.size() - at - 2;
    const uint8_t* content = ie.data() + at + 2;
    std::string line = format("\nIE:[%02X|%3d] ", id, ie[at + 1]);
    out += line;
    size_t written = line.size() - 1;
    for (size_t i = 0; i < length; i++) {
      std::string piece = id == 0 ? escapedForPage(std::string_view(reinterpret_cast<const char*>(content + i), 1))
                                  : format("%02X ", content[i]);
      out += piece;
      written += piece.size();
      if (written > 32 && i + 1 < length) {
        out += kIndent;
        written = 0;
      }
    }
    out += format("   (%s)", wlanIeName(id));
    if (id == 48) {
      out += kIndent;
      out += wlanRsnInfo(ie.data() + at, length + 2);
    }
    at += 2 + length;
  }
  return out;
}

}  // namespace

std::string wifiInfoBody(const WifiInfoInput& in) {
  std::string out = "<TABLE BORDER=\"0\" WIDTH=\"100%%\" CELLPADDING=\"2\">\n<tbody valign=\"top\" align=\"left\">\n";
  if (wlanReplyValue("wpa_state=", in.status, in.status.size()) == "SCANNING") {
    out += format("<H2> waitint to finish the wifi scan... (started %llds ago)</h2>\n",
                  (long long)((in.scanAgeTicks + 50) / 100));
    out += "</tbody></TABLE>\n";
    return out;
  }
  out += "<tr><tr><th colspan=\"2\">----- Hardware -----</th></tr>\n";
  if (!in.driver.empty()) {
    out += "<tr><th width=\"18%\"> Manufacturer:</th><td>" + escapedForPage(in.driver) + "</td></tr>\n";
  }
  if (!in.vendorId.empty() && !in.productId.empty()) {
    out += "<tr><th>Vendor/Product IDs:</th><td> " + escapedForPage(in.vendorId) + " / " +
           escapedForPage(in.productId) + "</td></tr>\n";
  }
  out += "<tr><tr><th colspan=\"2\">----- STATUS -----<th>\n<tr><td colspan=\"2\"><pre>";
  out += escapedForPage(in.status);
  out += "</pre></td></tr>\n";
  out += format("<tr><th colspan=\"2\">----- Site Survey scan done before %llds, cnt:%d -----</th></tr>",
                (long long)(in.scanAgeTicks / 100), int(in.stations.size()));
  out += "<TR></tr>";
  int number = 1;
  for (const WifiStation& s : in.stations) {
    out += format("<tr><th colspan=\"2\">-- No.:%2d Id.:%3d --------------</th><tr><td colspan=\"2\">"
                  "<pre style=\"font-size:80%%;\">\n",
                  number++, s.id);
    out += "BSSID/SSID:  " + escapedForPage(s.bssid) + "/" + escapedForPage(s.ssid) + "\n";
    out += format("Chan/Freq:   %d/%d\n", s.channel, s.freq);
    out += format("Capabilities:%#x\n", s.capabilities);
    out += format("Level/Noise: %d/%d\n", s.level, s.noise);
    out += "Flags:       " + escapedForPage(s.flags);
    out += elementsText(s.ie);
    out += std::string(kIndent) + kIndent + "</PRE></td></tr>\n";
  }
  out += "</tbody></TABLE>\n";
  return out;
}

}  // namespace zeq
