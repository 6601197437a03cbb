#include "core/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "core/unique_fd.h"

namespace zeq {
namespace {

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

const CrcTable& crcTable() {
  static const CrcTable table;
  return table;
}

constexpr size_t kCopyPiece = 4096;

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  const CrcTable& table = crcTable();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; i++) crc = table.entry[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

int copyFileToFd(const char* path, int fd, uint32_t* crc) {
  if (crc != nullptr) *crc = 0;
  UniqueFd in(open(path, O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return 0;
  // On the heap: the tasks' stacks are small.
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kCopyPiece]);
  if (buf == nullptr) return 0;
  for (;;) {
    ssize_t n = read(in.get(), buf.get(), kCopyPiece);
    if (n == 0) return 1;
    if (n < 0 || write(fd, buf.get(), size_t(n)) != n) return 0;
    if (crc != nullptr) *crc = crc32Update(*crc, buf.get(), size_t(n));
  }
}

int copyFile(const char* source, const char* destination, bool privateCopy, uint32_t* crc) {
  struct stat src;
  if (stat(source, &src) != 0) return 0;
  bool ownerOnly = privateCopy || (src.st_mode & S_IROTH) == 0;
  mode_t mode = ownerOnly ? 0600 : 0644;
  // Truncated: a shorter file copied over a longer one must not keep the
  // old tail (a PEM chain or parameter file would be corrupt).
  int fd = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return 0;
  struct stat dst;
  if (ownerOnly && fstat(fd, &dst) == 0 && (dst.st_mode & 077) != 0) {
    fchmod(fd, dst.st_mode & 0700);
  }
  int ok = copyFileToFd(source, fd, crc);
  if (close(fd) != 0) ok = 0;
  return ok;
}

}  // namespace zeq
