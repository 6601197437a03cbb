// The table of USB device records: usbDevices holds one record per
// shareable device (the index is the device index of the client protocol);
// only the first maxDevices records are used, a number the product fixes.
// Also the transfer limits every open sets and the one text query the
// pages and mails use.
#ifndef ZEQ_USBSERVER_DEVICE_TABLE_H_
#define ZEQ_USBSERVER_DEVICE_TABLE_H_

#include <stdint.h>

#include <atomic>

#include "usbserver/usb_device.h"

namespace zeq {

extern UsbDevice usbDevices[kUsbDeviceTableSize];
extern std::atomic<int> maxDevices;
// The largest bulk sub-URB by direction, set at each open.
extern std::atomic<int> maxUrbIn, maxUrbOut;

// maxDevices of a product with |ports| USB ports.
int computeMaxDevices(uint32_t product, int ports);
// Sets maxDevices for this product, writes `usbDevNumber` and hides the
// per-device parameters above it (the server task's constructor).
void setupDeviceTable();

// 0 <= index < maxDevices.
bool validDeviceIndex(int index);
// The check every client request makes: a valid index, a present record
// and the given port.
bool deviceSlotValid(int index, int port);

// One text of a present record for the pages and mails (selectors 1..7);
// -1 for an invalid index or an empty record, else the text's length.
int query_usb_device_info(int index, int selector, char* buffer, int size);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_DEVICE_TABLE_H_
