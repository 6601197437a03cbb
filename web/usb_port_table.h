// The USB port table of the start page and the USB security page: per port
// the list of its devices (or why the port is off), their state and owner,
// whether they are held over TLS, the USB generation of the socket, the
// access control mark and the IP-VLAN binding; and the number of devices
// listed. Everything is read from the USB server's snapshots and the port
// parameters; device strings come from the device itself, so they are
// escaped before they are built into the list items.
#ifndef ZEQ_WEB_USB_PORT_TABLE_H_
#define ZEQ_WEB_USB_PORT_TABLE_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "usbserver/usb_server_face.h"
#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

// "3.0" or "2.0", the USB generation of port |port| on product |product|;
// null where the product shows none.
const char* usbSocketGeneration(uint32_t product, int port);

// The IP-VLAN a port is bound to as the table shows it (markup): "&lowast;"
// for every VLAN (0 or less), "n:id" for VLAN n with `ipvlan_id_`n |vlanId|
// (-1 when missing) up to |ports| + 1, the bindings there are, and
// "&mdash;" above.
std::string vlanBindingMarkup(int binding, int ports, int vlanId);

// The protection mark of access control |mode| ("keyids", "ids", "key"):
// "status"/"statusred", "chain"/"chainred" by whether every device of the
// port stands in its ID list, "lock"; null for the other modes.
const char* protectionMark(std::string_view mode, bool allListed);

// One device's list item (markup): hidden behind the list's first item
// unless |first|, its strings escaped for the attribute and the text.
std::string deviceItemMarkup(const UsbDeviceSnapshot& device, int port, bool first);

// What the table is built from: the server's snapshots and the viewer.
struct UsbPortTableView {
  uint32_t product = 0;
  int viewerLevel = 4;  // the disconnect button shows from level 3
  uint64_t now = 0;     // ticks, for the time a device has been held
  std::vector<UsbPortSnapshot> ports;
  std::vector<UsbDeviceSnapshot> devices;
  std::vector<UsbOwnerSnapshot> owners;
};

// Sets the table's variables from |view| and the port parameters.
void setUsbPortTable(PageContext& page, const UsbPortTableView& view);

// The table as it stands now for the request of |page|.
PageResult usbPortTableVars(PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_USB_PORT_TABLE_H_
