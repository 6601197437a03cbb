#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <string.h>
#include <unistd.h>

#include <set>

#include "params/ptable.h"
#include "usbserver/device_table.h"
#include "usbserver/usb_device.h"
#include "usbserver/usbfs_access.h"

namespace zeq {
namespace {

constexpr int kStringBufferSize = 255;
constexpr int kStringTimeoutMs = 1000;
// String descriptor 0 is read only as far as its first language id.
constexpr int kLanguageIdsHead = 4;
// The USB Attached SCSI setting of a mass-storage interface.
constexpr int kScsiSubclass = 6;
constexpr int kUasProtocol = 0x62;

bool hidAllowedOnPort(int port) {
  Param* p = paramTable().findParam("tql_hid_", 8, uint32_t(port));
  return p == nullptr || !p->isFalse();
}

}  // namespace

int UsbDevice::readStringDescriptor(int deviceFd, uint16_t lang, uint8_t index, uint8_t* buffer,
                                    int length) {
  // Always the whole descriptor into a buffer of our own: a short read
  // asked for by a client must not be cached as the device's answer.
  return askStringDescriptor(deviceFd, lang, index, kStringBufferSize, buffer, length);
}

int UsbDevice::askStringDescriptor(int deviceFd, uint16_t lang, uint8_t index, int asked, uint8_t* buffer,
                                   int length) {
  if (index == 0xEE && hasQuirk(QUIRK_NO_MS_OS_DESCRIPTOR)) return -1;
  uint8_t full[kStringBufferSize];
  int result = usbControlTransfer(deviceFd, USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_DEVICE, USB_REQ_GET_DESCRIPTOR,
                                  USB_DT_STRING << 8 | index, lang, full, asked, kStringTimeoutMs);
  if (result < 0 || result >= kStringBufferSize) {
    cacheDescriptor(lang, index, nullptr, 0);
    return result <= 0 ? result : -1;
  }
  int trimmed = result;
  if (lang != 0 && result > 0 && full[0] < result) trimmed = full[0];
  // A head asked for on purpose (the language list's first entry) stays
  // out of the cache when the descriptor is longer: a client asking for
  // the whole descriptor later gets it from the device.
  const bool cut = asked < kStringBufferSize && result > 0 && full[0] > result;
  if (!cut) cacheDescriptor(lang, index, full, trimmed);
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
    int n = findCachedDescriptor(0, 0, buf, kLanguageIdsHead);
    if (n < 0) n = askStringDescriptor(fd, 0, 0, kLanguageIdsHead, buf, kLanguageIdsHead);
    if (n < kLanguageIdsHead || buf[0] < kLanguageIdsHead) return -1;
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
  if (got != 18 || deviceDescriptor[1] != USB_DT_DEVICE || count < 1 || count > kMaxConfigurations) {
    memset(deviceDescriptor, 0, sizeof deviceDescriptor);
    ::close(file);
    return 0;
  }
  freeConfigDescriptors();
  configurations.resize(size_t(count));
  int result = 1;
  for (int i = 0; i < count; i++) {
    uint8_t header[9];
    if (readFully(file, header, 9) != 9 || header[1] != USB_DT_CONFIG) {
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
      if (type == USB_DT_CONFIG && len >= 9) {
        configurationCount++;
        slot.interfaceNumbers.clear();
        if (d[pos + 6] != 0) readString(d[pos + 6], text, sizeof text);
      } else if (type == USB_DT_INTERFACE && len >= 9) {
        interfaceCount++;
        if (d[pos + 8] != 0) readString(d[pos + 8], text, sizeof text);
        uint8_t cls = d[pos + 5], sub = d[pos + 6], proto = d[pos + 7];
        if (cls == USB_CLASS_VIDEO) videoStream = 1;
        if (cls == USB_CLASS_MASS_STORAGE && sub == kScsiSubclass && proto == kUasProtocol) {
          uasInterface = d[pos + 2];
          uasAlternate = d[pos + 3];
        }
        if (cls == USB_CLASS_HID && !hidAllowedOnPort(port)) return 0;
        if (slot.interfaceNumbers.size() < 64) slot.interfaceNumbers.push_back(d[pos + 2]);
      } else if (type == USB_DT_ENDPOINT && (len == 7 || len == 9)) {
        uint8_t address = d[pos + 2];
        if (seen.insert(address).second) {
          int kind = d[pos + 3] & USB_ENDPOINT_XFERTYPE_MASK;
          if (kind == USB_ENDPOINT_XFER_ISOC) isoEndpoints.push_back(address);
          if (address & USB_DIR_IN) inEndpoints[kind]++;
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

}  // namespace zeq
