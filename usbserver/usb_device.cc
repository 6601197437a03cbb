#include "usbserver/usb_device.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/epoll_handler.h"
#include "core/paths.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/device_reports.h"
#include "usbserver/port_numbering.h"
#include "usbserver/quirks.h"
#include "usbserver/usbfs_port.h"

namespace zeq {

UsbDevice usbDevices[kUsbDeviceTableSize];
std::atomic<int> maxDevices{0};
std::atomic<int> maxUrbIn{0x10000}, maxUrbOut{0x10000};
std::atomic<int> MinMMap{2048};

namespace {

constexpr int kStringBufferSize = 255;
constexpr int kHeaderBytes = 8;  // {mapped length, use count} before a pooled buffer

bool hidAllowedOnPort(int port) {
  Param* p = paramTable().findParam("tql_hid_", 8, uint32_t(port));
  return p == nullptr || !p->isFalse();
}

}  // namespace

UsbDevice::UsbDevice() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  init(USB_EMPTY);
}

UsbDevice::~UsbDevice() {
  unmapPool();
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

int UsbDevice::muxIn(const char* caller) {
  int error = pthread_mutex_lock(&mutex_);
  if (error != 0) {
    printf("%s(%s) error:0x%x\n", "muxIn", caller, error);
    return 0;
  }
  return 1;
}

void UsbDevice::muxOut() { pthread_mutex_unlock(&mutex_); }

int UsbDevice::index() const {
  if (this < usbDevices || this >= usbDevices + kUsbDeviceTableSize) return -1;
  return int(this - usbDevices);
}

int UsbDevice::hasQuirk(uint32_t flags) const {
  uint16_t vendor = uint16_t(deviceDescriptor[8] | deviceDescriptor[9] << 8);
  uint16_t productWord = uint16_t(deviceDescriptor[10] | deviceDescriptor[11] << 8);
  return deviceHasQuirk(vendor, productWord, flags);
}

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

int UsbDevice::open(int flags) {
  if (fd >= 0) return 1;
  char path[64];
  snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", busNumber, deviceNumber);
  int opened = usbfs().open(path, flags);
  if (opened >= 0) {
    fd = opened;
    return 1;
  }
  int error = errno;
  // Only a vanished device empties the record; a shortage of descriptors
  // or memory leaves it for the next attempt.
  if (state > USB_PROBING && (error == ENOENT || error == ENODEV || error == ENXIO)) {
    gone = 1;
    onDeviceDetached(*this);
    clear();
  }
  errno = error;
  return 0;
}

void UsbDevice::unmapPool() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  for (uint8_t* base : mmapPool_) {
    uint32_t length;
    memcpy(&length, base, sizeof length);
    usbfs().unmap(base, length);
  }
  mmapPool_.clear();
}

int UsbDevice::pooledMappings() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return int(mmapPool_.size());
}

void UsbDevice::queueReadAhead(int endpoint, const uint8_t* data, int length) {
  if (length <= 0) return;
  ReadAheadData& q = readAheadQueue[endpoint];
  q.chunks.emplace_back(data, data + length);
  q.bytes += length;
  queuedBytes += length;
}

int UsbDevice::readAheadBytes(int endpoint) const {
  auto it = readAheadQueue.find(endpoint);
  return it == readAheadQueue.end() ? 0 : it->second.bytes;
}

void UsbDevice::flushReadAhead() {
  readAheadQueue.clear();
  queuedBytes = 0;
}

int UsbDevice::close() {
  unmapPool();
  int old = fd.exchange(-1);
  if (old < 0) return 0;
  usbfs().close(old);
  return 1;
}

void UsbDevice::clear() {
  muxIn("clear");
  // The wrappers give their transfer buffers back while the mappings of
  // the fd still exist.
  urbList.clear();
  urbCount = 0;
  close();
  forgetDescriptors();
  init(USB_EMPTY);
  flushReadAhead();
  isoEndpoints.clear();
  muxOut();
}

int UsbDevice::finishRemoval() {
  muxIn("finishRemoval");
  bool done = gone && state != USB_IN_USE && state != USB_EMPTY;
  if (done) clear();
  muxOut();
  return done ? 1 : 0;
}

// String descriptors -------------------------------------------------------

int UsbDevice::readStringDescriptor(int deviceFd, uint16_t lang, uint8_t index, uint8_t* buffer,
                                    int length) {
  if (index == 0xEE && hasQuirk(QUIRK_NO_MS_OS_DESCRIPTOR)) return -1;
  // Always the whole descriptor into a buffer of our own: a short read
  // asked for by a client must not be cached as the device's answer.
  uint8_t full[kStringBufferSize];
  int result = usbControlTransfer(deviceFd, 0x80, 6, 0x300 + index, lang, full, sizeof full, 1000);
  if (result < 0 || result >= kStringBufferSize) {
    cacheDescriptor(lang, index, nullptr, 0);
    return result <= 0 ? result : -1;
  }
  int trimmed = result;
  if (lang != 0 && result > 0 && full[0] < result) trimmed = full[0];
  cacheDescriptor(lang, index, full, trimmed);
  int copied = trimmed < length ? trimmed : length;
  if (copied > 0 && buffer != nullptr) memcpy(buffer, full, size_t(copied));
  return copied < 0 ? 0 : copied;
}

int UsbDevice::findCachedDescriptor(uint16_t lang, uint8_t index, uint8_t* buffer, int size) {
  for (const StringCacheEntry& e : stringCache) {
    if (e.index != index || (e.langId != lang && e.langId != 0)) continue;
    int n = e.length < size ? e.length : size;
    if (n > 0) memcpy(buffer, e.data.data(), size_t(n));
    return n < 0 ? 0 : n;
  }
  return -1;
}

void UsbDevice::cacheDescriptor(uint16_t lang, uint8_t index, const uint8_t* data, int length) {
  for (const StringCacheEntry& e : stringCache) {
    if (e.index == index && (e.langId == lang || lang == 0)) return;
  }
  StringCacheEntry entry{index, lang, length > 0 ? length : 0, {}};
  if (length > 0) entry.data.assign(data, data + length);
  stringCache.push_front(std::move(entry));
}

void UsbDevice::clearDescriptorCache() { stringCache.clear(); }

int UsbDevice::readString(uint8_t index, char* text, int size) {
  if (index == 0 || text == nullptr || size <= 0) return -1;
  uint8_t buf[kStringBufferSize];
  if (!langIdKnown) {
    int n = findCachedDescriptor(0, 0, buf, 4);
    if (n < 0) n = readStringDescriptor(fd, 0, 0, buf, 4);
    if (n < 4 || buf[0] < 4) return -1;
    langIdKnown = 1;
    langId = uint16_t(buf[2] | buf[3] << 8);
  }
  int n = findCachedDescriptor(langId, index, buf, sizeof buf);
  if (n < 0) n = readStringDescriptor(fd, langId, index, buf, sizeof buf);
  if (n < 2) {
    text[0] = '\0';
    return n < 0 ? n : 0;
  }
  int count = 0;
  for (int i = 2; i + 1 < n && count < size - 1; i += 2) {
    text[count++] = buf[i + 1] != 0 ? '?' : char(buf[i]);
  }
  text[count] = '\0';
  return count;
}

void UsbDevice::readStrings() {
  char text[kStringBufferSize];
  for (int offset : {14, 15, 16}) {
    if (deviceDescriptor[offset] != 0) readString(deviceDescriptor[offset], text, sizeof text);
  }
  if (versionMajor > 1 && !hasQuirk(QUIRK_NO_MS_OS_DESCRIPTOR)) {
    uint8_t buf[kStringBufferSize];
    if (findCachedDescriptor(0, 0xEE, buf, sizeof buf) < 0) {
      readStringDescriptor(fd, 0, 0xEE, buf, sizeof buf);
    }
  }
}

// Descriptors and configurations ---------------------------------------------

void UsbDevice::freeConfigDescriptors() { configurations.clear(); }

void UsbDevice::forgetDescriptors() {
  freeConfigDescriptors();
  clearDescriptorCache();
  langIdKnown = 0;
}

namespace {

// Reads until |length| bytes are in or a read returns 0 or less.
int readFully(int fd, uint8_t* buffer, int length) {
  int done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, buffer + done, size_t(length - done));
    if (n <= 0) break;
    done += int(n);
  }
  return done;
}

}  // namespace

int UsbDevice::readDescriptors(const char* path) {
  int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    memset(deviceDescriptor, 0, sizeof deviceDescriptor);
    return 0;
  }
  int got = readFully(file, deviceDescriptor, sizeof deviceDescriptor);
  int count = deviceDescriptor[17];
  if (got != 18 || deviceDescriptor[1] != 1 || count < 1 || count > kMaxConfigurations) {
    memset(deviceDescriptor, 0, sizeof deviceDescriptor);
    ::close(file);
    return 0;
  }
  freeConfigDescriptors();
  configurations.resize(size_t(count));
  int result = 1;
  for (int i = 0; i < count; i++) {
    uint8_t header[9];
    if (readFully(file, header, 9) != 9 || header[1] != 2) {
      result = 0;
      break;
    }
    int total = header[2] | header[3] << 8;
    // A total below the header's own size would leave a negative rest: the
    // configuration counts as unreadable.
    if (total > kMaxConfigTotalLength || total < 9) {
      result = 0;
      break;
    }
    std::vector<uint8_t>& d = configurations[size_t(i)].descriptor;
    d.assign(header, header + 9);
    d.resize(size_t(total));
    int rest = readFully(file, d.data() + 9, total - 9);
    if (rest != total - 9) {
      d.resize(size_t(9 + rest));
      result = 0;
      break;
    }
  }
  ::close(file);
  return result;
}

int UsbDevice::scanConfiguration() {
  int i = index();
  if (!validDeviceIndex(i) || configurations.empty() ||
      configurations.size() > size_t(kMaxConfigurations)) {
    return 0;
  }
  std::set<uint8_t> seen;
  char text[kStringBufferSize];
  for (ConfigurationSlot& slot : configurations) {
    const std::vector<uint8_t>& d = slot.descriptor;
    slot.interfaceNumbers.clear();
    size_t pos = 0;
    while (pos < d.size()) {
      uint8_t len = d[pos];
      if (len == 0 || pos + len > d.size()) break;
      uint8_t type = pos + 1 < d.size() ? d[pos + 1] : 0;
      if (type == 2 && len >= 9) {
        configurationCount++;
        slot.interfaceNumbers.clear();
        if (d[pos + 6] != 0) readString(d[pos + 6], text, sizeof text);
      } else if (type == 4 && len >= 9) {
        interfaceCount++;
        if (d[pos + 8] != 0) readString(d[pos + 8], text, sizeof text);
        uint8_t cls = d[pos + 5], sub = d[pos + 6], proto = d[pos + 7];
        if (cls == 0x0E) videoStream = 1;
        if (cls == 8 && sub == 6 && proto == 0x62) {
          uasInterface = d[pos + 2];
          uasAlternate = d[pos + 3];
        }
        if (cls == 3 && !hidAllowedOnPort(port)) return 0;
        if (slot.interfaceNumbers.size() < 64) slot.interfaceNumbers.push_back(d[pos + 2]);
      } else if (type == 5 && (len == 7 || len == 9)) {
        uint8_t address = d[pos + 2];
        if (seen.insert(address).second) {
          int kind = d[pos + 3] & 3;
          if (kind == 1) isoEndpoints.push_back(address);
          if (address & 0x80) inEndpoints[kind]++;
          else outEndpoints[kind]++;
        }
      }
      if (len < 3) break;
      pos += len;
    }
  }
  return 1;
}

int UsbDevice::probe() {
  if (!open(O_RDWR)) return 0;
  int result = scanConfiguration();
  if (result) readStrings();
  close();
  return result;
}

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

// Transfer buffers -------------------------------------------------------------

uint8_t* UsbDevice::takeBuffer(int size) {
  if (fd < 0 || size <= 0) return nullptr;
  int threshold = MinMMap;
  if (threshold == 0 || size < threshold) return static_cast<uint8_t*>(malloc(size_t(size)));
  uint32_t wanted = uint32_t(size) + kHeaderBytes;
  std::lock_guard<std::mutex> lock(poolMutex_);
  for (auto it = mmapPool_.begin(); it != mmapPool_.end(); ++it) {
    uint32_t header[2];
    memcpy(header, *it, sizeof header);
    if (header[0] != wanted) continue;
    uint8_t* base = *it;
    mmapPool_.erase(it);
    header[1]++;
    memcpy(base, header, sizeof header);
    return base + kHeaderBytes;
  }
  void* mapped = usbfs().map(fd, wanted);
  if (mapped == MAP_FAILED) return nullptr;
  uint32_t header[2] = {wanted, 1};
  memcpy(mapped, header, sizeof header);
  return static_cast<uint8_t*>(mapped) + kHeaderBytes;
}

void UsbDevice::returnBuffer(uint8_t* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  int threshold = MinMMap;
  if (threshold == 0 || size < threshold) {
    free(buffer);
    return;
  }
  uint8_t* base = buffer - kHeaderBytes;
  uint32_t length;
  memcpy(&length, base, sizeof length);
  std::lock_guard<std::mutex> lock(poolMutex_);
  if (length != uint32_t(size) + kHeaderBytes || mmapPool_.size() > size_t(kMaxPooledMappings)) {
    usbfs().unmap(base, length);
    return;
  }
  mmapPool_.push_front(base);
  if (mmapPool_.size() == size_t(kMaxPooledMappings)) {
    usbfs().unmap(base, length);
    mmapPool_.pop_front();
  }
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

// The table and its helpers -----------------------------------------------------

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

int usbControlTransfer(int deviceFd, int requestType, int request, int value, int index,
                       uint8_t* buffer, int length, int timeoutMs) {
  if (deviceFd < 0) return -1;
  if ((requestType & 0x80) && buffer != nullptr && length > 0) memset(buffer, 0, size_t(length));
  usbdevfs_ctrltransfer c = {};
  c.bRequestType = uint8_t(requestType);
  c.bRequest = uint8_t(request);
  c.wValue = uint16_t(value);
  c.wIndex = uint16_t(index);
  c.wLength = uint16_t(length);
  c.timeout = uint32_t(timeoutMs);
  c.data = buffer;
  return usbfs().ioctl(deviceFd, USBDEVFS_CONTROL, &c);
}

int isMounted(const char* text) {
  FILE* f = fopen("/proc/mounts", "r");
  if (f == nullptr) return -1;
  char line[64];
  int result = -1;
  // Only the first 63 characters of each line count.
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strstr(line, text) != nullptr) result = 0;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] != '\n') {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    if (result == 0) break;
  }
  fclose(f);
  return result;
}

int prepareUsbfs() {
  if (!simulatedBoard() && isMounted("/sys") != 0) {
    if (mount("none", "/sys", "sysfs", 0, nullptr) != 0) return 0;
  }
  // The mask is cleared only around these calls: every other file of the
  // process keeps the default mask.
  mode_t old = umask(0);
  std::string bus = boardPath("/dev/bus");
  std::string usb = boardPath("/dev/bus/usb/");
  mkdir(bus.c_str(), 0777);
  mkdir(usb.c_str(), 0777);
  umask(old);
  struct stat st;
  return stat(usb.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int query_usb_device_info(int index, int selector, char* buffer, int size) {
  if (!validDeviceIndex(index) || buffer == nullptr || size <= 0) return -1;
  UsbDevice& d = usbDevices[index];
  if (d.state <= USB_PROBING) return -1;
  d.muxIn("query_usb_device_info");
  int result = -1;
  auto copyIfShorter = [&](const char* text) {
    int len = int(strlen(text));
    if (len < size) memcpy(buffer, text, size_t(len) + 1);
    return len;
  };
  if (d.state <= USB_PROBING) {
    d.muxOut();
    return -1;
  }
  bool inUse = d.state == USB_IN_USE;
  switch (selector) {
    case 1: result = copyIfShorter(d.manufacturer); break;
    case 2: result = copyIfShorter(d.product); break;
    case 3: result = copyIfShorter(d.serial); break;
    case 4: {
      uint8_t record[21];
      int n = inUse ? d.ownerAddress(record, sizeof record) : 0;
      char text[INET6_ADDRSTRLEN] = "----";
      if (n == 9) snprintf(text, sizeof text, "%d.%d.%d.%d", record[5], record[6], record[7], record[8]);
      else if (n == 21) inet_ntop(AF_INET6, record + 5, text, sizeof text);
      result = snprintf(buffer, size_t(size), "%s", text);
      break;
    }
    case 5: result = snprintf(buffer, size_t(size), "%s", inUse ? "1" : ""); break;
    case 6: result = snprintf(buffer, size_t(size), "0x%04X", unsigned(d.productId)); break;
    case 7: result = snprintf(buffer, size_t(size), "0x%04X", unsigned(d.vendorId)); break;
    default: result = snprintf(buffer, size_t(size), "id err !!"); break;
  }
  d.muxOut();
  return result;
}

}  // namespace zeq
