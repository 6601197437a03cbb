// Kernel hotplug messages (NETLINK_KOBJECT_UEVENT): "add@" or "remove@" and
// the device path, then NUL-separated KEY=value texts.
#ifndef ZEQ_USBSERVER_UEVENT_H_
#define ZEQ_USBSERVER_UEVENT_H_

#include <stddef.h>

namespace zeq {

constexpr size_t kUeventBufferSize = 4096;
constexpr size_t kMaxSysfsPath = 128;

struct Uevent {
  bool add = false;
  bool remove = false;
  int major = 0, minor = 0;
  int busNumber = 0, deviceNumber = 0;
  unsigned vendorId = 0, productId = 0, release = 0;
  int deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
  bool usbDevice = false;  // DEVTYPE=usb_device (not an interface)
  bool sdCard = false;     // DEVNAME=mmcblk0
  char sysfsPath[kMaxSysfsPath + 1] = {};  // "/sys" + DEVPATH, empty without one
};

// Parses |length| bytes of |message|, which need not end in a NUL. False
// when it is neither an "add@" nor a "remove@" message.
bool parseUevent(const char* message, size_t length, Uevent* out);

// Whether a received datagram goes to the parser at all: longer than 16
// bytes and its first text does not contain "kernel".
bool ueventWanted(const char* message, size_t length);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_UEVENT_H_
