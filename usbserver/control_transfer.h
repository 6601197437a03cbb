// Control transfers of the submit request, answered at once: descriptors
// from the record's cache (string descriptors asked of the device when not
// cached), the requests usbfs must carry out itself (SET_INTERFACE,
// CLEAR_FEATURE of an endpoint), the vendor request of an idle device, and
// every other request of the owner passed through USBDEVFS_CONTROL.
#ifndef ZEQ_USBSERVER_CONTROL_TRANSFER_H_
#define ZEQ_USBSERVER_CONTROL_TRANSFER_H_

#include <stdint.h>

#include <span>

#include "usbserver/client_protocol.h"
#include "usbserver/quirks.h"

namespace zeq {

struct EpollHandler;
class UsbDevice;

// The control transfer of |request| on |d| (its setup packet and OUT data
// still unread): answered with the IN data in one reply. 0, or -1 when the
// connection cannot go on.
int processCtrlReq(EpollHandler* handler, const UsbRequestHeader& request, UsbDevice& d, uint32_t inLength,
                   uint32_t outLength);

// A GET_DESCRIPTOR of descriptor |kind| that is answered with a stall
// without asking the device: some devices hang on the device qualifier.
int descriptorStalled(const UsbDevice& d, std::span<const DeviceQuirk> table, int kind);

// The owner's control transfer on the device's open fd (time-out 1000 ms):
// the bytes moved, or -errno. A device that stops answering after a
// time-out until it is reset gets its reset here, at once.
int ownerControlTransfer(UsbDevice& d, std::span<const DeviceQuirk> table, int requestType, int bRequest,
                         int value, int index, uint8_t* buffer, int length);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_CONTROL_TRANSFER_H_
