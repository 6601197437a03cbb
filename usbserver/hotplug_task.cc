#include "usbserver/device_table.h"
#include "usbserver/hotplug_task.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/gpio.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/device_reports.h"
#include "usbserver/port_numbering.h"
#include "usbserver/quirks.h"
#include "usbserver/usb_device.h"
#include "usbserver/usb_ids.h"

namespace zeq {
namespace {

constexpr int kSelectSeconds = 60;

std::atomic<int> listeners{0};
std::atomic<bool> gaveUp{false};

int sysfsNumber(const std::string& dir, const char* name, bool hex) {
  int value = 0;
  readIntFile(&value, (dir + "/" + name).c_str(), hex);
  return value;
}

void sysfsText(const std::string& dir, const char* name, char* dest, size_t size) {
  dest[0] = '\0';
  if (!readFirstLine(dest, size, (dir + "/" + name).c_str())) dest[0] = '\0';
}

bool paramOn(const char* name) {
  Param* p = paramTable().findParam(name);
  return p != nullptr && p->isTrue();
}

bool hidAllowed(int port) {
  Param* p = paramTable().findParam("tql_hid_", 8, uint32_t(port));
  return p == nullptr || !p->isFalse();
}

}  // namespace

int makeUsbNode(int bus, int device, int major, int minor) {
  char fixed[64];
  snprintf(fixed, sizeof fixed, "/dev/bus/usb/%03d", bus);
  std::string dir = boardPath(fixed);
  snprintf(fixed, sizeof fixed, "/dev/bus/usb/%03d/%03d", bus, device);
  std::string node = boardPath(fixed);
  struct stat st;
  if (stat(node.c_str(), &st) == 0) return 1;
  // The mask is cleared only around the two calls.
  mode_t old = umask(0);
  if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0777);
  int made = mknod(node.c_str(), S_IFCHR | 0777, makedev(unsigned(major), unsigned(minor)));
  umask(old);
  return made == 0 || stat(node.c_str(), &st) == 0 ? 1 : 0;
}

int attachUsbDevice(const Uevent& event) {
  if (!event.usbDevice || event.sysfsPath[0] == '\0') return 1;
  std::string dir = boardPath(event.sysfsPath);
  auto work = std::make_unique<UsbDevice>();
  UsbDevice& w = *work;
  w.busNumber = event.busNumber;
  w.deviceNumber = event.deviceNumber;
  w.vendorId = int(event.vendorId);
  w.productId = int(event.productId);
  w.deviceClass = event.deviceClass;
  w.deviceSubClass = event.deviceSubClass;
  const char* slash = strrchr(event.sysfsPath, '/');
  snprintf(w.sysfsName, sizeof w.sysfsName, "%s", slash ? slash + 1 : event.sysfsPath);
  w.maxPowerMa = sysfsNumber(dir, "bMaxPower", false);
  w.activeConfiguration = sysfsNumber(dir, "bConfigurationValue", false);
  int bcdDevice = sysfsNumber(dir, "bcdDevice", true);
  if (w.vendorId == 0x0424 && w.productId == 0x2740) return 1;

  char dev[64], speed[64], version[64], devpath[64];
  sysfsText(dir, "dev", dev, sizeof dev);
  sysfsText(dir, "product", w.product, sizeof w.product);
  sysfsText(dir, "serial", w.serial, sizeof w.serial);
  sysfsText(dir, "speed", speed, sizeof speed);
  sysfsText(dir, "version", version, sizeof version);
  sysfsText(dir, "devpath", devpath, sizeof devpath);
  sysfsText(dir, "manufacturer", w.manufacturer, sizeof w.manufacturer);
  if (sscanf(dev, "%d:%d", &w.major, &w.minor) != 2) return 1;
  if (!w.readDescriptors((dir + "/descriptors").c_str())) return 1;
  w.speed = parseSpeed(speed);

  const ProductInfo& product = productInfo();
  w.port = usbPortOf(product.hw_project, product.hw_major, w.busNumber, devpath, dir.c_str());
  // Port 0 (a one-number devpath on the two-port products) is no port either.
  if (w.port < 1 || w.port > usbPortCount()) return 1;
  w.level = devpathLevel(devpath);
  w.devpathHash = devpathHash(devpath);
  sscanf(version, "%d.%02d", &w.versionMajor, &w.versionMinor);
  w.bcdDeviceHigh = (bcdDevice >> 8) & 0xff;
  w.bcdDeviceLow = bcdDevice & 0xff;

  if (!makeUsbNode(w.busNumber, w.deviceNumber, w.major, w.minor)) return 1;
  if (w.deviceClass == 3 && !hidAllowed(w.port)) return 1;

  UsbDevice* record = nullptr;
  for (int i = 0; i < maxDevices; i++) {
    int expected = USB_EMPTY;
    // State 1 until the probe has passed: no client lists or opens a
    // half-probed device.
    if (usbDevices[i].state.compare_exchange_strong(expected, USB_PROBING)) {
      record = &usbDevices[i];
      break;
    }
  }
  if (record == nullptr) return 1;  // table full: the work record frees its copies
  UsbDevice& d = *record;
  UsbDeviceLock lock(d, "attach");
  d.takeAttachData(w);
  d.gone = 0;
  d.attachTicks = uint32_t(nowTicks());
  lock.unlock();
  if (!d.probe()) {
    d.clear();
    return 1;
  }
  if (d.manufacturer[0] == '\0' || d.product[0] == '\0') {
    fillNamesFromUsbIds(boardPath("/romfs/usb.ids").c_str(), uint16_t(d.vendorId),
                        uint16_t(d.productId), d.manufacturer, sizeof d.manufacturer, d.product,
                        sizeof d.product);
  }
  if (d.hasQuirk(QUIRK_SET_CONFIG_1) && !d.configurations.empty()) d.activeConfiguration = 1;
  // The attach report sets the device's parameters (its owner "Available"
  // among them) before any client can list or open it: reported after, it
  // overwrote the owner of a client that opened the device at once.
  onDeviceAttached(d);
  d.state = USB_AVAILABLE;
  return 1;
}

int removeUsbDevice(const Uevent& event) {
  // The device's sysfs name (its place on the bus) is unique among present
  // devices; the numbers alone are not proof enough: a record whose
  // numbers came round to another device must not be emptied for it.
  const char* slash = strrchr(event.sysfsPath, '/');
  const char* sysfsName = slash != nullptr ? slash + 1 : event.sysfsPath;
  for (int i = 0; i < maxDevices; i++) {
    UsbDevice& d = usbDevices[i];
    // Under the device mutex, so that a client taking the device meanwhile
    // either finds it gone or owns it before the record is judged.
    UsbDeviceLock lock(d, "remove");
    if (d.state <= USB_PROBING || d.major != event.major || d.minor != event.minor ||
        d.busNumber != event.busNumber || d.deviceNumber != event.deviceNumber ||
        d.productId != int(event.productId) || d.vendorId != int(event.vendorId) ||
        (sysfsName[0] != '\0' && strcmp(d.sysfsName, sysfsName) != 0)) {
      continue;
    }
    d.gone = 1;
    onDeviceDetached(d);
    // A record in use belongs to its client task: that task sees ENODEV,
    // lets the device go and empties the record (finishRemoval).
    if (d.state != USB_IN_USE) d.clear();
    return 1;
  }
  return 1;
}

int HotplugTask::handleUevent(const char* message, size_t length) {
  Uevent event;
  if (!parseUevent(message, length, &event)) return 0;
  int result = 1;
  if (!(event.deviceClass == 9 && event.deviceSubClass == 0)) {
    if (event.remove) result = removeUsbDevice(event);
    else result = attachUsbDevice(event);
  }
  if (event.sdCard) postToTasksNamed("SND", staticTaskMessages[MSG_RECONFIGURE]);
  return result;
}

void HotplugTask::run() {
  int sock = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (sock < 0) {
    gaveUp = true;
    return;
  }
  struct sockaddr_nl addr = {};
  addr.nl_family = AF_NETLINK;
  addr.nl_pid = uint32_t(getpid());
  addr.nl_groups = 1;
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(sock);
    gaveUp = true;
    return;
  }
  listeners++;
  // The pipe is read here by hand, with select.
  removeEpoll(pipeReadFd());
  uint32_t productId = productInfo().hw_project;
  if (productId == 297 || productId == 298 || productId == 302 || productId == 314 ||
      productId == 319 || productId == 324 || paramOn("usbLogicalOffOn")) {
    (new UsbRebornTask)->start(0x8000);
  }
  int pipe = pipeReadFd();
  bool running = true;
  while (running) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    FD_SET(pipe, &readable);
    struct timeval timeout = {kSelectSeconds, 0};
    int n = select((sock > pipe ? sock : pipe) + 1, &readable, nullptr, nullptr, &timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    if (FD_ISSET(pipe, &readable)) {
      // Every message is taken out of the pipe; all but the exit are
      // dropped, so a broadcast cannot make the loop spin.
      TaskMessage message;
      ssize_t got = ::read(pipe, &message, sizeof message);
      if (got != ssize_t(sizeof message) || (message.flags & TASK_MSG_EXIT)) running = false;
    }
    if (running && FD_ISSET(sock, &readable)) {
      ssize_t got = recv(sock, buffer_, kUeventBufferSize, 0);
      if (got > 0) {
        buffer_[got] = '\0';
        if (ueventWanted(buffer_, size_t(got))) handleUevent(buffer_, size_t(got));
      }
    }
  }
  listeners--;
  ::close(sock);
}

bool hotplugListening() { return listeners.load() > 0; }

bool hotplugGaveUp() { return gaveUp.load(); }

void UsbRebornTask::run() {
  uint32_t productId = productInfo().hw_project;
  if (productId == 298 || productId == 314) {
    gpioDevice().setLine(10, false);
    wait(50);
    gpioDevice().setLine(10, true);
    return;
  }
  bool allBuses = paramOn("usbLogicalOffOn");
  auto authorise = [&](const char* value) {
    if (!writeTextFile(boardPath("/sys/bus/usb/drivers/usb/usb1/authorized").c_str(), value)) return;
    if (!allBuses) return;
    if (!writeTextFile(boardPath("/sys/bus/usb/drivers/usb/usb2/authorized").c_str(), value)) return;
    writeTextFile(boardPath("/sys/bus/usb/drivers/usb/usb3/authorized").c_str(), value);
  };
  authorise("0");
  if (delayTicks_ > 0) wait(int(delayTicks_));
  authorise("1");
}

}  // namespace zeq
