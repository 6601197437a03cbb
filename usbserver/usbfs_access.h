// The usbfs access of the USB server beside the record's own node
// (UsbDevice::open, UsbDevice::close): control transfers on an open
// device, and the preparation of the usbfs folders at start-up.
#ifndef ZEQ_USBSERVER_USBFS_ACCESS_H_
#define ZEQ_USBSERVER_USBFS_ACCESS_H_

#include <stdint.h>

namespace zeq {

// USBDEVFS_CONTROL through usbfs(); the buffer is zeroed first for IN
// requests only. -1 when fd < 0.
int usbControlTransfer(int fd, int requestType, int request, int value, int index, uint8_t* buffer,
                       int length, int timeoutMs);

// Mounts sysfs when missing and creates "/dev/bus/usb" (mode 0777, the
// file-creation mask cleared only meanwhile). 1 when the folder exists.
int prepareUsbfs();

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USBFS_ACCESS_H_
