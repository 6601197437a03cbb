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

// UMSG_ABORT_ENDPOINT {device, port, endpoint}: from any client; another
// client's device has its transfers aborted by its owner's thread.
int abortEndpointRequest(EpollHandler* handler, const UsbRequestHeader& request);
// In the owner's thread: every wrapper of |endpoint| is marked aborted;
// those with sub-URBs in flight are discarded and get no completion, those
// with nothing in flight get theirs now (status 2), answered ones are
// freed. 0, or UERR_WRONG_STATE when the device is not in use or its fd
// is closed.
int abortEndpoint(UsbDevice& d, int endpoint);
// UMSG_UNLINK_URB {URB id}: no completion for the unlinked transfer; the
// reply is status 0 whether or not the id was found.
int unlinkUrbRequest(EpollHandler* handler, const UsbRequestHeader& request);

// Discards every wrapper of |d| (fd open): those with nothing in flight are
// freed now, the others when their discarded sub-URBs come back.
void destroyUrbs(UsbDevice& d);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_DISCARD_H_
