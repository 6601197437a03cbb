#include "usbserver/device_table.h"
#include "usbserver/usbfs_access.h"

#include <errno.h>
#include <linux/usb/ch9.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "core/paths.h"
#include "core/platform.h"
#include "usbserver/device_reports.h"
#include "usbserver/usb_device.h"
#include "usbserver/usbfs_port.h"

namespace zeq {

int UsbDevice::open(int flags) {
  if (fd >= 0) return 1;
  char path[64];
  snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", busNumber, deviceNumber);
  int opened = usbfs().open(path, flags);
  if (opened >= 0) {
    fd = opened;
    return 1;
  }
  int error = errno;
  // Only a vanished device empties the record; a shortage of descriptors
  // or memory leaves it for the next attempt.
  if (state > USB_PROBING && (error == ENOENT || error == ENODEV || error == ENXIO)) {
    gone = 1;
    onDeviceDetached(*this);
    clear();
  }
  errno = error;
  return 0;
}

int UsbDevice::close() {
  mmapPool_.unmapAll();
  int old = fd.exchange(-1);
  if (old < 0) return 0;
  usbfs().close(old);
  return 1;
}

int usbControlTransfer(int deviceFd, int requestType, int request, int value, int index,
                       uint8_t* buffer, int length, int timeoutMs) {
  if (deviceFd < 0) return -1;
  if ((requestType & USB_DIR_IN) && buffer != nullptr && length > 0) memset(buffer, 0, size_t(length));
  usbdevfs_ctrltransfer c = {};
  c.bRequestType = uint8_t(requestType);
  c.bRequest = uint8_t(request);
  c.wValue = uint16_t(value);
  c.wIndex = uint16_t(index);
  c.wLength = uint16_t(length);
  c.timeout = uint32_t(timeoutMs);
  c.data = buffer;
  return usbfs().ioctl(deviceFd, USBDEVFS_CONTROL, &c);
}

int prepareUsbfs() {
  if (platform().mountSysfs() != 0) return 0;
  // The mask is cleared only around these calls: every other file of the
  // process keeps the default mask.
  mode_t old = umask(0);
  std::string bus = boardPath("/dev/bus");
  std::string usb = boardPath("/dev/bus/usb/");
  mkdir(bus.c_str(), 0777);
  mkdir(usb.c_str(), 0777);
  umask(old);
  struct stat st;
  return stat(usb.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace zeq
