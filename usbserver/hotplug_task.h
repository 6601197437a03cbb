// The hotplug listener "Listen2Udev": receives the kernel's uevents, fills a
// device record when a USB device is added (sysfs attributes and
// descriptors, port number, usbfs node, probe, names) and reports and
// empties it when the device is removed; passes SD-card events on to "SND".
// "USBReborn" re-enumerates the bus once at start on the products that need
// it.
#ifndef ZEQ_USBSERVER_HOTPLUG_TASK_H_
#define ZEQ_USBSERVER_HOTPLUG_TASK_H_

#include <stddef.h>
#include <stdint.h>

#include "core/task.h"
#include "usbserver/uevent.h"

namespace zeq {

class HotplugTask : public Task {
 public:
  HotplugTask() : Task("Listen2Udev") {}
  void run() override;

  // 1 when handled or ignored as foreign, 0 when an add or remove failed.
  int handleUevent(const char* message, size_t length);

 private:
  char buffer_[kUeventBufferSize + 1];  // one more for the terminating NUL
};

class UsbRebornTask : public Task {
 public:
  UsbRebornTask() : Task("USBReborn") {}
  void run() override;

 private:
  uint64_t delayTicks_ = 100;
};

// The attach and remove steps on their own (tests and the listener).
int attachUsbDevice(const Uevent& event);
int removeUsbDevice(const Uevent& event);

// True once a listener's socket is bound: from then on no uevent is missed.
bool hotplugListening();
// True once a listener ended without ever listening (no netlink socket).
bool hotplugGaveUp();

// Creates "/dev/bus/usb/BBB/DDD" (mode 0777) when missing: 1 when it exists.
int makeUsbNode(int bus, int device, int major, int minor);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_HOTPLUG_TASK_H_
