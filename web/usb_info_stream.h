// The USB server page "/info/usb": a table of the ports (number, power
// group, devices attached and connected, read through the server's face),
// then the server's own status block.
#ifndef ZEQ_WEB_USB_INFO_STREAM_H_
#define ZEQ_WEB_USB_INFO_STREAM_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "usbserver/usb_server_face.h"
#include "web/html_streamer.h"

namespace zeq {

struct HttpRequest;
class PageContext;

// The port table of |ports| on |product|.
std::string usbPortTable(const std::vector<UsbPortSnapshot>& ports, uint32_t product);

void usbStatusBody(HtmlStreamer& streamer);

PageResult usbInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_USB_INFO_STREAM_H_
