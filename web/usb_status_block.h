// The USB server's block of the USB information page, made of the face's
// status snapshot: the counters, then one table section per record
// (identity, descriptors, endpoints, owner and times, transfers, pooled
// buffer mappings). What devices name themselves is escaped by the
// device-text rule.
#ifndef ZEQ_WEB_USB_STATUS_BLOCK_H_
#define ZEQ_WEB_USB_STATUS_BLOCK_H_

#include <stdint.h>

#include <string>

#include "usbserver/usb_server_face.h"

namespace zeq {

// The block's HTML; the times since attaching and opening count up to
// |now| (ticks).
std::string usbStatusBlock(const UsbStatusSnapshot& status, uint64_t now);

}  // namespace zeq

#endif  // ZEQ_WEB_USB_STATUS_BLOCK_H_
