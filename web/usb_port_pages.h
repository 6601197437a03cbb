// The USB security pages a USB manager or administrator configures ports
// on: the port table ("/security/usb.html") and one port's status and
// security ("/security/usbportN.html", "/security/usbpsecN.html", one
// template). Each stores only the port fields its row allows; the port
// keys are shown masked, and the mask sent back keeps them.
#ifndef ZEQ_WEB_USB_PORT_PAGES_H_
#define ZEQ_WEB_USB_PORT_PAGES_H_

#include <span>

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// A port field whose refusal the port page shows under a fixed name: the
// member of |prefix| for the port (or, with |second|, for the port's second
// key) refused shows as "Err_<alias>" and "Sent_<alias>".
struct UsbPortRefusalAlias {
  const char* prefix;
  bool second;
  const char* alias;
};
std::span<const UsbPortRefusalAlias> usbPortRefusalAliases();

PageResult usbSecurityPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult usbPortPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_USB_PORT_PAGES_H_
