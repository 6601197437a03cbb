// The USB server block of the information page: server counters, then one
// table section per device record (identity, descriptors, endpoints, owner
// and times, pooled buffer mappings).
#ifndef ZEQ_USBSERVER_USB_SRV_STATUS_H_
#define ZEQ_USBSERVER_USB_SRV_STATUS_H_

#include <ostream>
#include <string>

namespace zeq {

class sUrb;

void usb_srv_status(std::ostream& out);

// The names of the state bits of |urb| for the status page, each followed
// by a space ("Unknown " for a bit without a name), at most 96 characters;
// "Error!" without a wrapper.
std::string urbStateText(const sUrb* urb);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_SRV_STATUS_H_
