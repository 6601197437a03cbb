// The 128-byte header in front of every firmware update file: magic, image
// type, payload checksum and size, image version and the list of products
// (with their hardware revision) the image runs on. The update task and
// the pre-check of uploads and command mails read files through it.
#ifndef ZEQ_CORE_UPDATE_HEADER_H_
#define ZEQ_CORE_UPDATE_HEADER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zeq {

constexpr size_t kUpdateHeaderSize = 128;
constexpr int kCompatibilityEntries = 15;

// The four characters of the magic and of the image types, as big-endian
// words.
constexpr uint32_t kUpdateMagic = 0x565a4446;  // "VZDF"
constexpr uint32_t kImageInitramfs = 0x52544653;  // "RTFS"
constexpr uint32_t kImageFirmware = 0x66770000;  // "fw" and two zero bytes
constexpr uint32_t kImageSoftware = 0x73770000;  // "sw" and two zero bytes

// What an image must be compatible with: the running appliance.
struct UpdateTarget {
  uint32_t productId = 0;    // 24 bits
  uint8_t revision = 0;      // hardware major << 4 | minor
  std::string runningVersion;  // "20.1.30"
};

struct UpdateHeader {
  uint8_t bytes[kUpdateHeaderSize];

  // Zero-fills the header and stores |magic| and |type| (either may be 0).
  void init(uint32_t magic, uint32_t type);

  uint32_t magic() const { return bigEndian(0); }
  uint32_t type() const { return bigEndian(4); }
  uint32_t checksum() const { return bigEndian(8); }
  uint32_t payloadSize() const { return bigEndian(12); }
  // "%d.%d.%d": major, minor, build.
  std::string versionText() const;
  // Entry |i| of the compatibility list: product id in bits 0..23, the
  // revision byte in bits 24..31.
  uint32_t compatibilityEntry(int i) const;

  void setChecksum(uint32_t value) { setBigEndian(8, value); }
  void setPayloadSize(uint32_t value) { setBigEndian(12, value); }
  void setVersion(uint8_t major, uint8_t minor, uint16_t build);
  void setCompatibilityEntry(int i, uint32_t productId, uint8_t revision);

  // 1 when one of the entries names both |productId| and |revision|.
  int supportsProduct(uint32_t productId, uint8_t revision) const;
  // 0 when the image may run on |target|, else 255; |message| becomes the
  // running version followed by the reason of a refusal.
  int checkCompatibility(const UpdateTarget& target, std::string* message) const;

 private:
  uint32_t bigEndian(size_t at) const;
  void setBigEndian(size_t at, uint32_t value);
};
static_assert(sizeof(UpdateHeader) == kUpdateHeaderSize);

bool hasUpdateMagic(const UpdateHeader& header);

// Reads exactly |size| bytes of the update file |fd| at |offset|, riding
// over short reads: false at its end or on an error.
bool readUpdateBytes(int fd, void* buffer, size_t size, uint64_t offset);

}  // namespace zeq

#endif  // ZEQ_CORE_UPDATE_HEADER_H_
