#include "web/usb_info_stream.h"

#include <stdio.h>

#include "core/message_catalog.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "usbserver/power_limit.h"
#include "usbserver/usb_server_face.h"
#include "web/usb_status_block.h"

namespace zeq {

std::string usbPortTable(const std::vector<UsbPortSnapshot>& ports, uint32_t product) {
  std::string table = "<table class=\"striped\" width=\"80%\">\n<tbody valign=\"top\" align=\"center\">\n";
  char cell[64];
  table += std::string("<tr><th align=\"right\" width=\"110\"> ") + getmuText("Devs/Slot") + " </th>\n";
  for (const UsbPortSnapshot& p : ports) {
    snprintf(cell, sizeof cell, "<td><strong> %d </strong></td>", p.port);
    table += cell;
  }
  table += std::string("</tr>\n<tr><th align=\"right\"> ") + getmuText("pwr group") + " </th>\n";
  for (const UsbPortSnapshot& p : ports) {
    snprintf(cell, sizeof cell, "<td> %c </td>", 'A' + powerGroupOf(product, p.port));
    table += cell;
  }
  table += std::string("</tr>\n<tr><th align=\"right\"> ") + getmuText("attached") + " </th>\n";
  for (const UsbPortSnapshot& p : ports) {
    snprintf(cell, sizeof cell, "<td> %d </td>", p.devices);
    table += cell;
  }
  table += std::string("</tr>\n<tr><th align=\"right\"> ") + getmuText("connected") + " </th>\n";
  for (const UsbPortSnapshot& p : ports) {
    snprintf(cell, sizeof cell, "<td> %d </td>", p.devicesInUse);
    table += cell;
  }
  table += "</tr></tbody></table><br>\n";
  return table;
}

void usbStatusBody(HtmlStreamer& streamer) { streamer.write(usbStatusBlock(usbStatusSnapshot(), nowTicks())); }

PageResult usbInfoPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  // The port table goes into the pipe before the status block.
  return startStream(response,
                     std::make_unique<HtmlStreamer>("Usb Info", 0, usbPortTable(usbPortSnapshots(), productInfo().hw_project)),
                     usbStatusBody, "text/html");
}

}  // namespace zeq
