// The submit request (UMSG_SUBMIT_URB): reads the URB header, the ISO
// packet descriptors and the OUT data, checks the device and the owner,
// splits the transfer into a wrapper (urb.h) and hands it to its endpoint's
// queue (urb_endpoint_queue.h) or to read-ahead (read_ahead.h); control
// transfers are answered at once (control_transfer.h). An accepted submit
// gets no reply: its completions follow from the reaping.
#ifndef ZEQ_USBSERVER_URB_SUBMIT_H_
#define ZEQ_USBSERVER_URB_SUBMIT_H_

#include "usbserver/client_protocol.h"

namespace zeq {

struct EpollHandler;

// 0, or -1 when the connection cannot go on (its bytes are out of step).
int submitUrb(EpollHandler* handler, const UsbRequestHeader& request);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_SUBMIT_H_
