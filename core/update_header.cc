#include "core/update_header.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/message_catalog.h"

namespace zeq {
namespace {

constexpr size_t kVersionAt = 32;
constexpr size_t kCompatibilityAt = 68;

}  // namespace

void UpdateHeader::init(uint32_t magic, uint32_t type) {
  memset(bytes, 0, sizeof bytes);
  setBigEndian(0, magic);
  setBigEndian(4, type);
}

uint32_t UpdateHeader::bigEndian(size_t at) const {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

void UpdateHeader::setBigEndian(size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

std::string UpdateHeader::versionText() const {
  char text[24];
  snprintf(text, sizeof text, "%d.%d.%d", bytes[kVersionAt], bytes[kVersionAt + 1],
           bytes[kVersionAt + 2] << 8 | bytes[kVersionAt + 3]);
  return text;
}

void UpdateHeader::setVersion(uint8_t major, uint8_t minor, uint16_t build) {
  bytes[kVersionAt] = major;
  bytes[kVersionAt + 1] = minor;
  bytes[kVersionAt + 2] = uint8_t(build >> 8);
  bytes[kVersionAt + 3] = uint8_t(build);
}

// The entries are the one little-endian field of the header.
uint32_t UpdateHeader::compatibilityEntry(int i) const {
  if (i < 0 || i >= kCompatibilityEntries) return 0;
  const uint8_t* p = bytes + kCompatibilityAt + 4 * size_t(i);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void UpdateHeader::setCompatibilityEntry(int i, uint32_t productId, uint8_t revision) {
  if (i < 0 || i >= kCompatibilityEntries) return;
  const uint32_t entry = (productId & 0xffffff) | uint32_t(revision) << 24;
  uint8_t* p = bytes + kCompatibilityAt + 4 * size_t(i);
  for (int b = 0; b < 4; b++) p[b] = uint8_t(entry >> (8 * b));
}

int UpdateHeader::supportsProduct(uint32_t productId, uint8_t revision) const {
  for (int i = 0; i < kCompatibilityEntries; i++) {
    const uint32_t entry = compatibilityEntry(i);
    if ((entry & 0xffffff) == productId && entry >> 24 == revision) return 1;
  }
  return 0;
}

int UpdateHeader::checkCompatibility(const UpdateTarget& target, std::string* message) const {
  if (!hasUpdateMagic(*this)) {
    *message = "incompatible";
    return 255;
  }
  // The arrow leads from the running version to what the file brings, or
  // to why it is refused.
  char text[160];
  snprintf(text, sizeof text, "%s: %s  &#10143; ", getmuText("Version"),
           target.runningVersion.c_str());
  *message = text;
  if (type() == kImageInitramfs) {
    if (supportsProduct(target.productId, target.revision)) return 0;
    *message += "incompatible software";
    return 255;
  }
  snprintf(text, sizeof text, "incompatible type:%d", int(type()));
  *message += text;
  return 255;
}

bool hasUpdateMagic(const UpdateHeader& header) { return header.magic() == kUpdateMagic; }

bool readUpdateBytes(int fd, void* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace zeq
