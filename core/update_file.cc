#include "core/update_file.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/file_copy.h"

namespace zeq {
namespace {

std::mutex statusMutex;
UpdateStatus status;

uint32_t bigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void storeBigEndian(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool readAt(int fd, void* dest, size_t size, off_t offset) {
  uint8_t* p = static_cast<uint8_t*>(dest);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, offset);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
    offset += n;
  }
  return true;
}

}  // namespace

void UpdateHeader::init(uint32_t magicWord, uint32_t typeWord) {
  memset(bytes, 0, sizeof bytes);
  storeBigEndian(bytes, magicWord);
  storeBigEndian(bytes + 4, typeWord);
}

uint32_t UpdateHeader::magic() const { return bigEndian(bytes); }
uint32_t UpdateHeader::type() const { return bigEndian(bytes + 4); }
uint32_t UpdateHeader::checksum() const { return bigEndian(bytes + 8); }
uint32_t UpdateHeader::payloadSize() const { return bigEndian(bytes + 12); }
uint32_t UpdateHeader::version() const { return bigEndian(bytes + 32); }

uint32_t UpdateHeader::compatibleEntry(int i) const {
  const uint8_t* p = bytes + 68 + 4 * i;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int UpdateHeader::supportsProduct(uint32_t productId, uint32_t revision) const {
  for (int i = 0; i < kUpdateCompatibleEntries; i++) {
    uint32_t entry = compatibleEntry(i);
    if ((entry & 0xffffff) == productId && (entry >> 24) == revision) return 1;
  }
  return 0;
}

int UpdateHeader::checkCompatibility(uint32_t productId, uint32_t revision, const char* runningVersion,
                                     std::string* message) const {
  if (!hasUpdateMagic(*this)) {
    *message = "incompatible";
    return 255;
  }
  *message = std::string("Version: ") + runningVersion + "  &#10143; ";
  if (type() == kUpdateTypeInitramfs) {
    if (supportsProduct(productId, revision)) return 0;
    *message += "incompatible software";
    return 255;
  }
  char text[48];
  snprintf(text, sizeof text, "incompatible type:%u", type());
  *message += text;
  return 255;
}

bool hasUpdateMagic(const UpdateHeader& header) { return header.magic() == kUpdateMagic; }

UpdateStatus updateStatus() {
  std::lock_guard<std::mutex> lock(statusMutex);
  return status;
}

void setUpdateState(int state, int error) {
  std::lock_guard<std::mutex> lock(statusMutex);
  status.state = state;
  status.error = error;
}

void setUpdatePercent(int percent) {
  std::lock_guard<std::mutex> lock(statusMutex);
  status.percent = percent;
}

void setUpdateMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(statusMutex);
  status.message = message.substr(0, 255);
}

std::string updateStateText() {
  UpdateStatus s = updateStatus();
  switch (s.state) {
    case UPDATE_IDLE: return "Prenatal";
    case UPDATE_FAILED: return "Error:" + std::to_string(s.error) + " Done:" + std::to_string(s.percent);
    case UPDATE_STARTED: return "Alive";
    case UPDATE_VERIFYING: return "Verifying";
    case UPDATE_WRITING: return "Working";
    case UPDATE_WRITTEN: return "Waiting for Restart";
    case UPDATE_RESTARTING: return "Restart";
    default: return "Unexpected!?";
  }
}

int checkUpdateFile(int fd) {
  if (fd <= 0) return UPDATE_FILE_BAD_FD;
  {
    // The claim is taken before anything is read: a second caller, upload
    // or mail, finds it held.
    std::lock_guard<std::mutex> lock(statusMutex);
    if (status.state > UPDATE_FAILED) return UPDATE_FILE_RUNNING;
    status = UpdateStatus();
    status.state = UPDATE_STARTED;
  }
  UpdateHeader header;
  int result = UPDATE_FILE_OK;
  struct stat st;
  if (!readAt(fd, header.bytes, sizeof header.bytes, 0)) {
    result = UPDATE_FILE_SHORT_HEADER;
  } else if (fstat(fd, &st) != 0 || uint64_t(st.st_size) < uint64_t(header.payloadSize()) + kUpdateHeaderSize) {
    result = UPDATE_FILE_TOO_SHORT;
  } else if (!hasUpdateMagic(header)) {
    result = UPDATE_FILE_NO_MAGIC;
  }
  if (result != UPDATE_FILE_OK) releaseUpdateClaim();
  lseek(fd, 0, SEEK_SET);
  return result;
}

void releaseUpdateClaim() {
  std::lock_guard<std::mutex> lock(statusMutex);
  if (status.state == UPDATE_STARTED) status.state = UPDATE_IDLE;
}

int verifyUpdatePayload(int fd, UpdateHeader* header) {
  if (!readAt(fd, header->bytes, sizeof header->bytes, 0) || !hasUpdateMagic(*header)) return 0;
  std::vector<uint8_t> piece(16384);
  uint64_t left = header->payloadSize();
  off_t offset = kUpdateHeaderSize;
  uint32_t crc = 0;
  while (left > 0) {
    size_t n = size_t(left < piece.size() ? left : piece.size());
    if (!readAt(fd, piece.data(), n, offset)) return 0;
    crc = crc32Update(crc, piece.data(), n);
    offset += off_t(n);
    left -= n;
  }
  return crc == header->checksum() ? 1 : 0;
}

}  // namespace zeq
