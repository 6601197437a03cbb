#include "web/wifi_pages.h"

#include <stdarg.h>
#include <stdio.h>

#include "core/message_catalog.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "web/cert_8021x_vars.h"
#include "web/html_streamer.h"
#include "web/html_text.h"
#include "web/param_form_page.h"
#include "web/response_writer.h"

namespace zeq {

int wifiSignalClass(int level) {
  if (level >= -44) return 1;
  if (level >= -64) return 8;
  if (level >= -74) return 6;
  if (level >= -84) return 4;
  if (level >= -89) return 2;
  return 0;
}

const char* wifiBandText(int freq) { return freq < 4700 ? "2.4GHz" : "5GHz"; }

namespace {

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n > 0) out->append(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
}

const char* stationMode(const std::string& flags) {
  if (flags.find("[P2P]") != std::string::npos) return "SoftAP ";
  if (flags.find("[IBSS]") != std::string::npos) return "AdHoc ";
  return "Infrastructure";
}

}  // namespace

std::string wifiTableBody(const WifiScan& scan) {
  if (scan.pending) return "SCANNING|";
  std::string out = escapedHtml(scan.state.c_str()) + "|";
  int n = 0;
  for (const WifiScanStation& station : scan.stations) {
    n++;
    appendf(&out, "<tr><td><span class=\"wfl l%d tab\"></span></td>\n", wifiSignalClass(station.level));
    const std::string ssid = station.ssid.empty() ? getmuText("unknown") : escapedHtml(station.ssid.c_str());
    out += "<td id=\"WN" + std::to_string(n) + "\">" + ssid + "</td>";
    out += "<td id=\"WE" + std::to_string(n) + "\">" + escapedHtml(station.flags.c_str()) + "</td>";
    appendf(&out, "<td id=\"WB%d\"> %s </td>", n, wifiBandText(station.freq));
    appendf(&out, "<td id=\"WF%d\">[%3d / %4d]</td>", n, station.channel, station.freq);
    const char* mode = stationMode(station.flags);
    appendf(&out, "<td id=\"WI%d\">%s</td>\n", n, mode);
    if (mode[0] == 'A') {
      out += "<td></td></tr>\n";
    } else {
      appendf(&out,
              "<td><a class=\"btn tab\" href=\"javascript:trans(%d)\" onfocus=\"this.blur();\"> "
              "<span class=\"ic fwd\"></span>",
              n);
      out += escapedHtml(getmuText("transfer"));
      out += "</a></td></tr>\n";
    }
  }
  return out;
}

PageResult wifiPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  page.setPageVar(settings().isTrue("wifi") ? "WifiLink" : "LeftLink", "act");
  const WifiLinkStatus link = ServiceStatus::wifiLink();
  if (!link.state.empty()) page.setPageVar("WifiState", link.state.c_str());
  page.setPageVarf("WifiPng", "%d", link.levelKnown ? wifiSignalClass(link.level) : 0);
  if (link.levelKnown) page.setPageVarf("WifiLevNo", "%d / %d", link.level, link.noise);
  if (link.freq > 0) page.setPageVarf("WifiBCF", "%s / %d / %d", wifiBandText(link.freq), link.channel, link.freq);
  if (!link.ssid.empty()) page.setPageVar("WifiName", link.ssid.c_str());
  if (!link.p2pGroup.empty()) {
    const std::string group = escapedHtml(link.p2pGroup.c_str()) + "&nbsp; (" + escapedHtml(getmuText("Server IP: ")) +
                              ipToText(kSoftApAddress) + ")";
    page.setPageMarkup("WifiP2P", group.c_str());
  }
  if (!link.uuid.empty()) page.setPageVar("WifiUUID", link.uuid.c_str());
  if (!link.driver.empty()) page.setPageVar("WifiMaPro", link.driver.c_str());
  setCert8021xVars(page);
  return stored;
}

namespace {

// The scan table is made on the stream's own thread, from a copy of the
// station list taken under its lock.
void wifitab(HtmlStreamer& streamer) { streamer.write(wifiTableBody(ServiceStatus::wifiScan())); }

}  // namespace

PageResult wifiScanPage(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  const char* scan = page.getFormValue("scan");
  if (scan != nullptr && scan[0] == '1') ServiceStatus::requestWifiScan();
  return startStream(response, std::make_unique<HtmlStreamer>("Wifis", 0), wifitab, "text/html");
}

}  // namespace zeq
