// The USB server block of the information page: server counters, then one
// table section per device record (identity, descriptors, endpoints, owner
// and times, pooled buffer mappings).
#ifndef ZEQ_USBSERVER_USB_SRV_STATUS_H_
#define ZEQ_USBSERVER_USB_SRV_STATUS_H_

#include <ostream>

namespace zeq {

void usb_srv_status(std::ostream& out);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_SRV_STATUS_H_
