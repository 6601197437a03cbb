// USB port numbering: which of the appliance's ports (1..20) a device sits
// on, from the product type, the bus number and the sysfs "devpath" text
// ("1.3", "1.7.2"). Each product wires its hubs differently.
#ifndef ZEQ_USBSERVER_PORT_NUMBERING_H_
#define ZEQ_USBSERVER_PORT_NUMBERING_H_

#include <stdint.h>

namespace zeq {

constexpr int kMaxUsbPortCount = 20;

// The number of USB ports of this product: `usb_ports_phy`, clamped to
// 1..20. Parameter families and port loops all use it.
int usbPortCount();

// The port of a device, or a negative number when the product does not
// offer it (-2: product 271/283 beyond its two ports). |sysfsPath| is the
// device's sysfs folder (only products 305/306 look at it). A result of 0
// can occur (271 and 283 with a one-number devpath): callers accept only
// 1..usbPortCount().
int usbPortOf(uint32_t product, uint32_t hwMajor, int bus, const char* devpath,
              const char* sysfsPath);

// 1 + the number of '.' in |devpath|.
int devpathLevel(const char* devpath);

// Hash of |devpath|: from 0, for each of its first 64 characters a '.'
// shifts the hash left by 4 bits, any other character XORs it with the
// decimal number that starts there.
int devpathHash(const char* devpath);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_PORT_NUMBERING_H_
