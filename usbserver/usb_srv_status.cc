#include "usbserver/usb_srv_status.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/html_escape.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "usbserver/device_table.h"
#include "usbserver/port_numbering.h"
#include "usbserver/urb.h"
#include "usbserver/usb_client_task.h"

namespace zeq {
namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// Texts that come from devices are escaped before they reach the page.
std::string escaped(const char* text) {
  char out[400];
  htmlEscape(text, out, sizeof out);
  return out;
}

void row(std::ostream& out, const char* label, const std::string& value) {
  out << "<tr><td>" << label << "</td><td>" << value << "</td></tr>\n";
}

std::string since(uint64_t ticks) {
  char text[kTimeTextSize];
  uint64_t now = nowTicks();
  formatUptime(now > ticks ? now - ticks : 0, text, true);
  return format("%s (dd/hh/mm.ss)", text);
}

std::string ownerText(UsbDevice& d) {
  uint8_t address[21];
  int length = d.ownerAddress(address, sizeof address);
  if (length <= 0) return "unused";
  std::string text;
  if (address[0] == 3) {
    text = format("%03d.%03d.%03d.%03d", address[5], address[6], address[7], address[8]);
  } else if (address[0] == 4) {
    char v6[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, address + 5, v6, sizeof v6);
    text = format("[%s]", v6);
  } else {
    text = " ??? ";
  }
  return text + " Activated since " + since(d.openTicks);
}

}  // namespace

std::string urbStateText(const sUrb* w) {
  if (w == nullptr) return "Error!";
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{URB_PREPARED, "Prepared "},   {URB_BUSY, "Busy "},
                {URB_SENT, "Sent "},           {URB_DISCARDED, "Discarded "},
                {URB_DONE, "Done "},           {URB_PREFETCHER, "Prefetcher "},
                {URB_PREFETCH_WAIT, "PrefetchWait "}, {URB_ERROR, "Error "},
                {URB_ABORT, "Abort "}};
  constexpr size_t kMaxText = 96;
  std::string text;
  for (int i = 0; i < 32; i++) {
    const uint32_t bit = 1u << i;
    if ((w->state & bit) == 0) continue;
    const char* name = "Unknown ";
    for (const auto& n : kNames) {
      if (n.bit == bit) name = n.name;
    }
    if (text.size() + strlen(name) > kMaxText) break;
    text += name;
  }
  return text;
}

void usb_srv_status(std::ostream& out) {
  int wrappers = 0;
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) wrappers += int(usbDevices[i].urbList.size());
  out << format(
      "<span> Population Urbs:%d SrvPrcs:%d/%d IsoFrags:%d<br> MMap:\"%s\" MaxMaps:%d "
      "MinMMap:%dMaxUrbIn/Out %d/%d</span><br><hr>\n",
      wrappers, SrvPrcs.load(), 2 * usbPortCount(), kIsoFragmentPackets, "MMapPool",
      kMaxPooledMappings, MinMMap.load(), maxUrbIn.load(), maxUrbOut.load());
  out << "<TABLE BORDER=\"0\" WIDTH=\"100%\" CELLPADDING=\"2\">\n";
  out << "<tbody valign=\"top\" align=\"left\">\n";
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    UsbDevice& d = usbDevices[i];
    if (d.state == USB_EMPTY) continue;
    UsbDeviceLock lock(d, "usb_srv_status");
    out << format("<tr><th colspan=\"2\">USB[%2d] slot:%02d addr:%02d:%03d lev:%d [%s] %d %s %s</th></tr>\n",
                  i, d.port, d.busNumber, d.deviceNumber, d.level, escaped(d.sysfsName).c_str(),
                  d.devpathHash, d.videoStream ? " **Video stream device**" : "",
                  d.isoFragments ? "isoFrags &check;" : "");
    row(out, "Manufacturer", format(" [%04x] %s", d.vendorId, escaped(d.manufacturer).c_str()));
    row(out, "Product", format(" [%04x] %s", d.productId, escaped(d.product).c_str()));
    row(out, "Serial number", escaped(d.serial));
    row(out, "Version / Revision",
        format("%02d%02d / %02X%02X", d.versionMajor, d.versionMinor, d.bcdDeviceHigh, d.bcdDeviceLow));
    row(out, "Speed / MaxPower", format("%s / %dmA", d.speedText(), d.maxPowerMa));
    std::string configs = format("%d, %d ", d.configurationCount, d.interfaceCount);
    if (d.uasInterface >= 0) configs += format(" (UAS:%d,%d)", d.uasInterface, d.uasAlternate);
    row(out, "Configs, Interfaces", configs);
    std::string endpoints =
        format("Ctrl:%d:%d Bulk:%d:%d Int:%d:%d Isoc:%d:%d ", d.inEndpoints[0], d.outEndpoints[0],
               d.inEndpoints[2], d.outEndpoints[2], d.inEndpoints[3], d.outEndpoints[3],
               d.inEndpoints[1], d.outEndpoints[1]);
    for (uint8_t endpoint : d.isoEndpoints) endpoints += format(" ,%d", endpoint);
    row(out, "Endpoints I:O", endpoints);
    row(out, "Owner", ownerText(d));
    row(out, "Connected since", since(d.attachTicks));
    if (!d.urbList.empty()) {
      out << "<tr><td colspan=\"2\">--- urb list ---</td></tr>\n";
      for (const auto& p : d.urbList) {
        const sUrb* w = p.get();
        // What the sub-URBs not yet reaped still cover.
        int left = 0;
        for (int k = w->completed; k < w->count(); k++) left += w->subUrb(k)->buffer_length;
        out << format("<tr><td>%p</td><td>ep:%02X left:%d urbs:%0d,%0d %s</td></tr>\n",
                      static_cast<const void*>(w), w->endpoint, left, w->next, w->count(),
                      urbStateText(w).c_str());
      }
    }
    int pooled = d.pooledMappings();
    if (pooled > 0) {
      row(out, "--- mmap list", format("(%d/%d entries)---", pooled, kMaxPooledMappings));
    }
    out << "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n";
  }
  out << "</tbody></TABLE>\n";
}

}  // namespace zeq
