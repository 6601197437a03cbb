#include "usbserver/uevent.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

namespace zeq {

bool ueventWanted(const char* message, size_t length) {
  if (length <= 16) return false;
  std::string_view first(message, strnlen(message, length));
  return first.find("kernel") == std::string_view::npos;
}

bool parseUevent(const char* message, size_t length, Uevent* out) {
  *out = Uevent();
  // A private terminated copy: the datagram itself may fill its buffer.
  std::string text(message, length);
  if (text.compare(0, 4, "add@") == 0) out->add = true;
  else if (text.compare(0, 7, "remove@") == 0) out->remove = true;
  else return false;
  size_t pos = 0;
  while (pos < text.size()) {
    const char* item = text.c_str() + pos;
    size_t len = strlen(item);
    std::string_view kv(item, len);
    auto value = [&](std::string_view key) -> const char* {
      return kv.substr(0, key.size()) == key ? item + key.size() : nullptr;
    };
    if (const char* v = value("MAJOR=")) out->major = atoi(v);
    else if (const char* v = value("MINOR=")) out->minor = atoi(v);
    else if (const char* v = value("BUSNUM=")) out->busNumber = atoi(v);
    else if (const char* v = value("DEVNUM=")) out->deviceNumber = atoi(v);
    else if (const char* v = value("PRODUCT=")) sscanf(v, "%x/%x/%x", &out->vendorId, &out->productId, &out->release);
    else if (const char* v = value("TYPE=")) sscanf(v, "%d/%d/%d", &out->deviceClass, &out->deviceSubClass, &out->deviceProtocol);
    else if (kv == "DEVTYPE=usb_device") out->usbDevice = true;
    else if (kv == "DEVNAME=mmcblk0") out->sdCard = true;
    else if (const char* v = value("DEVPATH=")) snprintf(out->sysfsPath, sizeof out->sysfsPath, "/sys%s", v);
    pos += len + 1;
  }
  return true;
}

}  // namespace zeq
