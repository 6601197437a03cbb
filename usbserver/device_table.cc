#include "usbserver/device_table.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/port_numbering.h"

namespace zeq {

UsbDevice usbDevices[kUsbDeviceTableSize];
std::atomic<int> maxDevices{0};
std::atomic<int> maxUrbIn{0x10000}, maxUrbOut{0x10000};

int UsbDevice::index() const {
  if (this < usbDevices || this >= usbDevices + kUsbDeviceTableSize) return -1;
  return int(this - usbDevices);
}

int computeMaxDevices(uint32_t productId, int ports) {
  switch (productId) {
    case 287:
    case 319: return 10;
    case 294: return 16;
    case 295: return 40;
    case 296:
    case 315:
    case 320: return 5;
    case 305:
    case 306:
    case 307: return 3 * ports < kUsbDeviceTableSize ? 3 * ports : kUsbDeviceTableSize;
    case 317: return 1;
    case 324: return ports;
    default: return ports < kUsbDeviceTableSize ? ports : kUsbDeviceTableSize;
  }
}

void setupDeviceTable() {
  int count = computeMaxDevices(productInfo().hw_project, usbPortCount());
  maxDevices = count;
  ParamTable& table = paramTable();
  if (Param* p = table.findParam("usbDevNumber")) p->set(std::to_string(count).c_str());
  int n = 0;
  Param* const* items = table.items(&n);
  for (int i = 0; i < n; i++) {
    Param* p = items[i];
    if (p == nullptr || !p->hasFlag(PF_PER_DEVICE)) continue;
    const char* name = p->name();
    size_t len = strlen(name), digits = len;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') digits--;
    if (digits < len && atoi(name + digits) > count) p->addFlags(PF_UNAVAILABLE);
  }
}

bool validDeviceIndex(int index) { return index >= 0 && index < maxDevices; }

bool deviceSlotValid(int index, int port) {
  return validDeviceIndex(index) && usbDevices[index].state > USB_PROBING &&
         usbDevices[index].port == port;
}

int query_usb_device_info(int index, int selector, char* buffer, int size) {
  if (!validDeviceIndex(index) || buffer == nullptr || size <= 0) return -1;
  UsbDevice& d = usbDevices[index];
  if (d.state <= USB_PROBING) return -1;
  UsbDeviceLock lock(d, "query_usb_device_info");
  int result = -1;
  auto copyIfShorter = [&](const char* text) {
    int len = int(strlen(text));
    if (len < size) memcpy(buffer, text, size_t(len) + 1);
    return len;
  };
  if (d.state <= USB_PROBING) return -1;
  bool inUse = d.state == USB_IN_USE;
  switch (selector) {
    case 1: result = copyIfShorter(d.manufacturer); break;
    case 2: result = copyIfShorter(d.product); break;
    case 3: result = copyIfShorter(d.serial); break;
    case 4: {
      std::string address = inUse ? d.ownerAddressText() : std::string();
      result = snprintf(buffer, size_t(size), "%s", address.empty() ? "----" : address.c_str());
      break;
    }
    case 5: result = snprintf(buffer, size_t(size), "%s", inUse ? "1" : ""); break;
    case 6: result = snprintf(buffer, size_t(size), "0x%04X", unsigned(d.productId)); break;
    case 7: result = snprintf(buffer, size_t(size), "0x%04X", unsigned(d.vendorId)); break;
    default: result = snprintf(buffer, size_t(size), "id err !!"); break;
  }
  return result;
}

}  // namespace zeq
