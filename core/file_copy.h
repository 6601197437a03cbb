// File copies with a running CRC: parameter files and certificates copied to
// and from the SD card, files attached to mails and uploads.
#ifndef ZEQ_CORE_FILE_COPY_H_
#define ZEQ_CORE_FILE_COPY_H_

#include <stddef.h>
#include <stdint.h>

namespace zeq {

// One table-driven step of the IEEE 802.3 CRC-32 (reflected polynomial
// 0xEDB88320) over |data|, without initial or final inversion.
uint32_t crc32Update(uint32_t crc, const void* data, size_t length);

// Copies the file |path| to the open descriptor |fd| (left open). When |crc|
// is given it is set to 0 first and then carries the CRC register over the
// copied bytes (crc32Update). 1 on success, 0 when the source cannot be
// read or a write comes up short.
int copyFileToFd(const char* path, int fd, uint32_t* crc = nullptr);

// Copies |source| to |destination|, replacing its content. A new destination
// gets mode 0644, or 0600 when |privateCopy| is set or the source is not
// readable by others; an existing one keeps its mode, narrowed to owner-only
// in those cases. Permissions are never widened. 1 on success, 0 otherwise
// (a missing source creates nothing).
int copyFile(const char* source, const char* destination, bool privateCopy,
             uint32_t* crc = nullptr);

}  // namespace zeq

#endif  // ZEQ_CORE_FILE_COPY_H_
