// Vendor and product names from the USB id list "/romfs/usb.ids", for
// devices that do not name themselves.
#ifndef ZEQ_USBSERVER_USB_IDS_H_
#define ZEQ_USBSERVER_USB_IDS_H_

#include <stddef.h>
#include <stdint.h>

namespace zeq {

// Fills whichever of |vendorName| and |productName| is empty from the list
// at |path|: the vendor line "vvvv  name" and, below it before the next
// vendor line, the product line "\tpppp  name". Each text is cut to 63
// characters. Lines too short to hold an id are skipped. 1 when the file
// was read.
int fillNamesFromUsbIds(const char* path, uint16_t vendorId, uint16_t productId, char* vendorName,
                        size_t vendorSize, char* productName, size_t productSize);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_IDS_H_
