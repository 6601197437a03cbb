#include "web/usb_status_block.h"

#include <arpa/inet.h>

#include "core/time_text.h"
#include "web/formatted_text.h"
#include "web/html_text.h"

namespace zeq {
namespace {

std::string escaped(const std::string& text) { return escapedHtml(text, HtmlRule::kDeviceText); }

void row(std::string& out, const char* label, const std::string& value) {
  out += "<tr><td>";
  out += label;
  out += "</td><td>";
  out += value;
  out += "</td></tr>\n";
}

std::string since(uint64_t ticks, uint64_t now) {
  char text[kTimeTextSize];
  formatUptime(now > ticks ? now - ticks : 0, text, true);
  return formattedText("%s (dd/hh/mm.ss)", text);
}

std::string ownerText(const UsbStatusRecord& r, uint64_t now) {
  const std::vector<uint8_t>& a = r.ownerAddress;
  std::string text;
  if (a.size() == 4) {
    text = formattedText("%03d.%03d.%03d.%03d", a[0], a[1], a[2], a[3]);
  } else if (a.size() == 16) {
    char v6[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, a.data(), v6, sizeof v6);
    text = formattedText("[%s]", v6);
  } else {
    return "unused";
  }
  return text + " Activated since " + since(r.openTicks, now);
}

void recordRows(std::string& out, const UsbStatusRecord& r, int maxPooledMappings, uint64_t now) {
  const UsbDeviceSnapshot& d = r.device;
  out += formattedText("<tr><th colspan=\"2\">USB[%2d] slot:%02d addr:%02d:%03d lev:%d [%s] %d %s %s</th></tr>\n",
                       d.index, d.port, d.busNumber, d.deviceNumber, d.level, escaped(d.sysfsName).c_str(),
                       r.devpathHash, d.videoStream ? " **Video stream device**" : "",
                       d.isoFragments ? "isoFrags &check;" : "");
  row(out, "Manufacturer", formattedText(" [%04x] %s", d.vendorId, escaped(d.manufacturer).c_str()));
  row(out, "Product", formattedText(" [%04x] %s", d.productId, escaped(d.product).c_str()));
  row(out, "Serial number", escaped(d.serial));
  row(out, "Version / Revision",
      formattedText("%02d%02d / %02X%02X", d.versionMajor, d.versionMinor, d.bcdDeviceHigh, d.bcdDeviceLow));
  row(out, "Speed / MaxPower", formattedText("%s / %dmA", d.speedText.c_str(), d.maxPowerMa));
  std::string configs = formattedText("%d, %d ", d.configurationCount, d.interfaceCount);
  if (d.uasInterface >= 0) configs += formattedText(" (UAS:%d,%d)", d.uasInterface, d.uasAlternate);
  row(out, "Configs, Interfaces", configs);
  std::string endpoints = formattedText("Ctrl:%d:%d Bulk:%d:%d Int:%d:%d Isoc:%d:%d ", d.inEndpoints[0],
                                        d.outEndpoints[0], d.inEndpoints[2], d.outEndpoints[2], d.inEndpoints[3],
                                        d.outEndpoints[3], d.inEndpoints[1], d.outEndpoints[1]);
  for (uint8_t endpoint : d.isoEndpoints) endpoints += formattedText(" ,%d", endpoint);
  row(out, "Endpoints I:O", endpoints);
  row(out, "Owner", ownerText(r, now));
  row(out, "Connected since", since(d.attachTicks, now));
  if (!r.transfers.empty()) {
    out += "<tr><td colspan=\"2\">--- urb list ---</td></tr>\n";
    for (const UsbTransferSnapshot& t : r.transfers) {
      out += formattedText("<tr><td>%p</td><td>ep:%02X left:%d urbs:%0d,%0d %s</td></tr>\n",
                           reinterpret_cast<const void*>(t.address), t.endpoint, t.bytesLeft, t.submitted,
                           t.subUrbs, t.stateText.c_str());
    }
  }
  if (d.pooledMappings > 0) {
    row(out, "--- mmap list", formattedText("(%d/%d entries)---", d.pooledMappings, maxPooledMappings));
  }
  out += "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n";
}

}  // namespace

std::string usbStatusBlock(const UsbStatusSnapshot& s, uint64_t now) {
  const UsbServerCounters& c = s.counters;
  std::string out = formattedText(
      "<span> Population Urbs:%d SrvPrcs:%d/%d IsoFrags:%d<br> MMap:\"%s\" MaxMaps:%d "
      "MinMMap:%dMaxUrbIn/Out %d/%d</span><br><hr>\n",
      c.transfers, c.clientTasks, 2 * c.ports, s.isoFragmentPackets, "MMapPool", s.maxPooledMappings, c.minMMap,
      c.maxUrbIn, c.maxUrbOut);
  out += "<TABLE BORDER=\"0\" WIDTH=\"100%\" CELLPADDING=\"2\">\n";
  out += "<tbody valign=\"top\" align=\"left\">\n";
  for (const UsbStatusRecord& r : s.records) recordRows(out, r, s.maxPooledMappings, now);
  out += "</tbody></TABLE>\n";
  return out;
}

}  // namespace zeq
