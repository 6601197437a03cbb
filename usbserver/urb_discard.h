// Transfers ended before their time: the abort-endpoint and unlink requests
// of the client, and the discarding of every wrapper of a device whose use
// ends or is reconfigured. In-flight sub-URBs are discarded and still come
// back through the reap; a wrapper is freed only then.
#ifndef ZEQ_USBSERVER_URB_DISCARD_H_
#define ZEQ_USBSERVER_URB_DISCARD_H_

#include "usbserver/client_protocol.h"

namespace zeq {

struct EpollHandler;
class UsbDevice;

// UMSG_ABORT_ENDPOINT {device, port, endpoint}.
int abortEndpointRequest(EpollHandler* handler, const UsbRequestHeader& request);
// UMSG_UNLINK_URB {URB id}: no completion for the unlinked transfer; the
// reply is status 0 whether or not the id was found.
int unlinkUrbRequest(EpollHandler* handler, const UsbRequestHeader& request);

// Discards every wrapper of |d| (fd open): those with nothing in flight are
// freed now, the others when their discarded sub-URBs come back.
void destroyUrbs(UsbDevice& d);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_DISCARD_H_
