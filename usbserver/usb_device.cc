#include "usbserver/usb_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include "core/epoll_handler.h"
#include "usbserver/urb_wrapper.h"

namespace zeq {

UsbDevice::UsbDevice() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  init(USB_EMPTY);
}

UsbDevice::~UsbDevice() {
  mmapPool_.unmapAll();
  pthread_mutex_destroy(&mutex_);
}

void UsbDevice::init(int newState) {
  state = newState;
  speed = 0;
  langIdKnown = 0;
  langId = 0;
  manufacturer[0] = product[0] = serial[0] = sysfsName[0] = '\0';
  fd = -1;
  busNumber = level = devpathHash = deviceNumber = 0;
  versionMajor = versionMinor = deviceClass = deviceSubClass = 0;
  vendorId = productId = bcdDeviceHigh = bcdDeviceLow = 0;
  keyIndex = 0;
  maxPowerMa = major = minor = 0;
  attachTicks = 0;
  port = 0;
  accessSecondsLeft = -1;
  memset(deviceDescriptor, 0, sizeof deviceDescriptor);
  activeConfiguration = -1;
  configurations.clear();
  stringCache.clear();
  memset(inEndpoints, 0, sizeof inEndpoints);
  memset(outEndpoints, 0, sizeof outEndpoints);
  inEndpoints[0] = outEndpoints[0] = 1;
  configurationCount = interfaceCount = 0;
  fdWatcher = nullptr;
  owner = nullptr;
  resetPending = 0;
  readAheadUrbs = 0;
  openTicks = 0;
  queuedBytes = 0;
  uasInterface = uasAlternate = -1;
  videoStream = isoFragments = 0;
  gone = 0;
}

void UsbDevice::takeAttachData(UsbDevice& work) {
  speed = work.speed;
  busNumber = work.busNumber;
  level = work.level;
  devpathHash = work.devpathHash;
  deviceNumber = work.deviceNumber;
  versionMajor = work.versionMajor;
  versionMinor = work.versionMinor;
  deviceClass = work.deviceClass;
  deviceSubClass = work.deviceSubClass;
  vendorId = work.vendorId;
  productId = work.productId;
  bcdDeviceHigh = work.bcdDeviceHigh;
  bcdDeviceLow = work.bcdDeviceLow;
  memcpy(manufacturer, work.manufacturer, sizeof manufacturer);
  memcpy(product, work.product, sizeof product);
  memcpy(serial, work.serial, sizeof serial);
  memcpy(sysfsName, work.sysfsName, sizeof sysfsName);
  maxPowerMa = work.maxPowerMa;
  major = work.major;
  minor = work.minor;
  port = work.port;
  memcpy(deviceDescriptor, work.deviceDescriptor, sizeof deviceDescriptor);
  activeConfiguration = work.activeConfiguration;
  configurations = std::move(work.configurations);
  work.configurations.clear();
  readAheadSize = vendorId == 0x07b3 ? 3072 : 0x4000;
}

void UsbDeviceLock::lock() {
  if (hold_) return;
  hold_.emplace(device_->mutex_);
  if (!hold_->held()) {
    printf("%s(%s) error:0x%x\n", "muxIn", caller_, hold_->error());
    hold_.reset();
  }
}

int deviceQuirkIn(const UsbDevice& d, std::span<const DeviceQuirk> table, uint32_t flags) {
  uint16_t vendor = uint16_t(d.deviceDescriptor[8] | d.deviceDescriptor[9] << 8);
  uint16_t product = uint16_t(d.deviceDescriptor[10] | d.deviceDescriptor[11] << 8);
  return quirkTableHas(table, vendor, product, flags);
}

int UsbDevice::hasQuirk(uint32_t flags) const { return deviceQuirkIn(*this, knownDeviceQuirks, flags); }

const char* UsbDevice::speedText() const {
  switch (speed) {
    case 0:
    case 1: return "1.5MBit/s (low)";
    case 2: return "12MBit/s (full)";
    case 3: return "480MBit/s (high)";
    case 5: return "5000MBit/s (super)";
    default: return "unexspected";
  }
}

uint8_t* UsbDevice::takeBuffer(int size) { return mmapPool_.take(fd, size); }

void UsbDevice::returnBuffer(uint8_t* buffer, int size) { mmapPool_.give(buffer, size); }

int UsbDevice::pooledMappings() { return mmapPool_.count(); }

void UsbDevice::clear() {
  UsbDeviceLock lock(*this, "clear");
  // The wrappers give their transfer buffers back while the mappings of
  // the fd still exist.
  urbList.clear();
  urbCount = 0;
  close();
  forgetDescriptors();
  init(USB_EMPTY);
  flushReadAhead();
  isoEndpoints.clear();
}

int UsbDevice::finishRemoval() {
  UsbDeviceLock lock(*this, "finishRemoval");
  bool done = gone && state != USB_IN_USE && state != USB_EMPTY;
  if (done) clear();
  return done ? 1 : 0;
}

int UsbDevice::ownerAddress(uint8_t* buffer, int size) {
  if (state != USB_IN_USE || owner == nullptr) return 0;
  struct sockaddr_in6 peer = {};
  int length = epollHandlerPeerAddress(owner, &peer, sizeof peer);
  if (length <= 0) return 0;
  if (peer.sin6_family == AF_INET6 && size > 20) {
    uint8_t record[21] = {4, 16, 0, 0, 0};
    memcpy(record + 5, &peer.sin6_addr, 16);
    memcpy(buffer, record, sizeof record);
    return 21;
  }
  if (peer.sin6_family == AF_INET && size > 8) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    uint8_t record[9] = {3, 4, 0, 0, 0};
    memcpy(record + 5, &v4->sin_addr, 4);
    memcpy(buffer, record, sizeof record);
    return 9;
  }
  return 0;
}

std::string UsbDevice::ownerAddressText() {
  uint8_t record[21];
  int n = ownerAddress(record, sizeof record);
  char text[INET6_ADDRSTRLEN] = "";
  if (n == 9) snprintf(text, sizeof text, "%d.%d.%d.%d", record[5], record[6], record[7], record[8]);
  else if (n == 21) inet_ntop(AF_INET6, record + 5, text, sizeof text);
  return text;
}

int parseSpeed(const char* text, bool* ok) {
  if (ok) *ok = true;
  if (text != nullptr && text[0] != '\0' && text[1] == '.') return 1;
  if (text != nullptr) {
    if (text[0] == '1') return 2;
    if (text[0] == '4') return 3;
    if (text[0] == '5') return 5;
  }
  if (ok) *ok = false;
  return 2;
}

}  // namespace zeq
