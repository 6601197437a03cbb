// Completions of client transfers: a final (0x1008) or partial (0x101c)
// message to the device's owner with the transfer's data, written in one
// piece; an isochronous IN completion carries one IsoPacketDescriptor per
// packet before the packets' data. A final completion marks the wrapper
// URB_DONE; nothing is sent for a wrapper that is done already.
#ifndef ZEQ_USBSERVER_URB_COMPLETION_H_
#define ZEQ_USBSERVER_URB_COMPLETION_H_

#include <linux/usbdevice_fs.h>
#include <stdint.h>

namespace zeq {

class UsbDevice;
class sUrb;

// Status 2 of an aborted transfer carries EPIPE.
constexpr uint32_t kAbortError = 32;

void sendUrbCompletion(UsbDevice& d, sUrb* urb, bool final, uint32_t status, uint32_t error,
                       const void* data, int length);

// The completion of one isochronous IN sub-URB |reaped| of |urb|: a
// descriptor per packet, then the packets' data moved together (each
// packet starts in the buffer at the sum of the requested lengths before
// it).
void sendIsoInCompletion(UsbDevice& d, sUrb* urb, usbdevfs_urb* reaped, bool final);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_COMPLETION_H_
