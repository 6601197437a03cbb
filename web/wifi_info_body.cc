#include "web/wifi_info_body.h"

#include "web/formatted_text.h"
#include "web/html_text.h"

namespace zeq {
namespace {

const char kIndent[] = "\n            ";

// An element's line: its head, then its bytes (an SSID's as text, escaped
// a byte at a time, any other's in hex), wrapped once a line holds more
// than 32 characters of the page's text.
std::string elementText(const WifiElementInfo& e) {
  std::string out;
  std::string line = formattedText("\nIE:[%02X|%3d] ", e.id, e.declaredLength);
  out += line;
  size_t written = line.size() - 1;
  for (size_t i = 0; i < e.content.size(); i++) {
    std::string piece = e.id == 0 ? escapedForPage(std::string_view(e.content).substr(i, 1))
                                  : formattedText("%02X ", static_cast<unsigned char>(e.content[i]));
    out += piece;
    written += piece.size();
    if (written > 32 && i + 1 < e.content.size()) {
      out += kIndent;
      written = 0;
    }
  }
  out += formattedText("   (%s)", e.name.c_str());
  if (e.id == 48) {
    out += kIndent;
    out += escapedHtml(e.detail);
  }
  return out;
}

}  // namespace

std::string escapedForPage(std::string_view text) {
  std::string plain;
  for (unsigned char c : text) {
    if ((c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t') {
      plain += char(c);
    } else {
      plain += formattedText("\\x%02x", c);
    }
  }
  return escapedHtml(plain, HtmlRule::kDeviceText);
}

std::string wifiInfoHtml(const WifiInfo& in) {
  std::string out = "<TABLE BORDER=\"0\" WIDTH=\"100%%\" CELLPADDING=\"2\">\n<tbody valign=\"top\" align=\"left\">\n";
  if (in.scanning) {
    out += formattedText("<H2> waitint to finish the wifi scan... (started %llds ago)</h2>\n",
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
  out += formattedText("<tr><th colspan=\"2\">----- Site Survey scan done before %llds, cnt:%d -----</th></tr>",
                       (long long)(in.scanAgeTicks / 100), int(in.stations.size()));
  out += "<TR></tr>";
  int number = 1;
  for (const WifiInfoStation& s : in.stations) {
    out += formattedText("<tr><th colspan=\"2\">-- No.:%2d Id.:%3d --------------</th><tr><td colspan=\"2\">"
                         "<pre style=\"font-size:80%%;\">\n",
                         number++, s.id);
    out += "BSSID/SSID:  " + escapedForPage(s.bssid) + "/" + escapedForPage(s.ssid) + "\n";
    out += formattedText("Chan/Freq:   %d/%d\n", s.channel, s.freq);
    out += formattedText("Capabilities:%#x\n", s.capabilities);
    out += formattedText("Level/Noise: %d/%d\n", s.level, s.noise);
    out += "Flags:       " + escapedForPage(s.flags);
    for (const WifiElementInfo& e : s.elements) out += elementText(e);
    out += std::string(kIndent) + kIndent + "</PRE></td></tr>\n";
  }
  out += "</tbody></TABLE>\n";
  return out;
}

}  // namespace zeq
