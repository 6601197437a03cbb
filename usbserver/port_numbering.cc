#include "usbserver/port_numbering.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "params/product_info.h"

namespace zeq {

int usbPortCount() {
  uint32_t ports = productInfo().usb_ports_phy;
  if (ports < 1) return 1;
  return ports > uint32_t(kMaxUsbPortCount) ? kMaxUsbPortCount : int(ports);
}

int usbPortOf(uint32_t product, uint32_t hwMajor, int bus, const char* devpath,
              const char* sysfsPath) {
  if (devpath == nullptr || devpath[0] == '\0') return -1;
  int d1 = 0, d2 = 0, d3 = 0;
  sscanf(devpath, "%d%*c%d%*c%d", &d1, &d2, &d3);
  auto asProduct287 = [&] {
    if (bus == 1 || bus == 2) return 1;
    if (bus == 3 || bus == 4) return 2;
    return -1;
  };
  switch (product) {
    case 271:
    case 283:
      return d2 <= 2 ? d2 : -2;
    case 278:
      return d2 + 5 * (d1 - 1);
    case 282:
      return d2 <= 6 ? d2 : d3 + 6;
    case 287:
    case 315:
      return asProduct287();
    case 288:
      return (bus == 1 || bus == 2) && d2 <= 3 ? d2 : -1;
    case 294:
      if (d2 <= 4 && (bus == 1 || bus == 2)) return d2;
      if (d2 <= 4 && bus == 3) return d2 + 4;
      return -1;
    case 295:
      if ((bus == 1 || bus == 2) && d2 <= 7) return d2;
      if (bus == 3 && d2 <= 5) return d2 + 5;
      if (bus == 3 && (d2 == 6 || d2 == 7)) return 5 * (d2 - 5) + d3 + 5;
      return -1;
    case 296:
      return bus == 1 || bus == 2 ? d1 : -1;
    case 297:
    case 298:
    case 302:
    case 314:
    case 317:
      return d1;
    case 303:
    case 304: {
      int first = bus - (hwMajor == 4 ? 1 : 2);
      return first == 0 || first == 1 ? 1 : -1;
    }
    case 305:
    case 306:
      if (hwMajor == 3) return asProduct287();
      if (sysfsPath != nullptr && strstr(sysfsPath, "pci") != nullptr) {
        return hwMajor > 3 && d1 != 1 ? 1 : 2;
      }
      return bus == 1 ? -1 : 1;
    case 307:
      return bus == 1 || bus == 2 ? d2 : -1;
    case 319:
      return bus == 1 && d2 >= 1 && d2 <= 3 ? d2 : -1;
    case 320:
      return (bus == 2 || bus == 3) && d1 == 1 ? 1 : -1;
    case 324: {
      int x = d2 <= 6 ? d2 : d3 + 6;
      return x >= 1 && x <= 15 ? x : 15;
    }
    default:
      return -1;
  }
}

int devpathLevel(const char* devpath) {
  int level = 1;
  for (const char* p = devpath; *p; p++) {
    if (*p == '.') level++;
  }
  return level;
}

int devpathHash(const char* devpath) {
  unsigned hash = 0;
  for (int i = 0; i < 64 && devpath[i] != '\0'; i++) {
    if (devpath[i] == '.') hash <<= 4;
    else hash ^= unsigned(atoi(devpath + i));
  }
  return int(hash);
}

}  // namespace zeq
