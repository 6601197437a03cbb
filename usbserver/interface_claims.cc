#include <errno.h>

#include "usbserver/usb_device.h"
#include "usbserver/usbfs_port.h"

namespace zeq {

ConfigurationSlot* UsbDevice::activeConfig() {
  for (ConfigurationSlot& slot : configurations) {
    if (slot.descriptor.size() >= 9 && slot.descriptor[5] == activeConfiguration) return &slot;
  }
  return nullptr;
}

int UsbDevice::claimInterfaces() {
  ConfigurationSlot* slot = activeConfig();
  if (slot == nullptr || fd < 0) return 0;
  for (uint8_t number : slot->interfaceNumbers) {
    unsigned value = number;
    if (usbfs().ioctl(fd, USBDEVFS_CLAIMINTERFACE, &value) != 0) return 0;
  }
  return 1;
}

void UsbDevice::releaseInterfaces() {
  ConfigurationSlot* slot = activeConfig();
  if (slot == nullptr || fd < 0) return;
  for (uint8_t number : slot->interfaceNumbers) {
    unsigned value = number;
    usbfs().ioctl(fd, USBDEVFS_RELEASEINTERFACE, &value);
  }
}

}  // namespace zeq
