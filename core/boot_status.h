// The boot-status words shared with the boot loader: a 4-byte word at the
// start of the primary partition ("/dev/mtdblock0") and of the initramfs
// partition ("/dev/mtdblock1"). Each step along BS_UPDATE, BS_FAIL, BS_OK,
// BS_BACKUP only clears bits, so flash moves a word on without an erase.
// The loader starts a newly written image once (BS_UPDATE) and marks the
// primary BS_FAIL; the running system confirms that it came up when it
// accepts its first connection, so an image that never gets that far is
// not started again.
#ifndef ZEQ_CORE_BOOT_STATUS_H_
#define ZEQ_CORE_BOOT_STATUS_H_

#include <stdint.h>

namespace zeq {

// The words as big-endian numbers of their flash bytes.
enum class BootStatus : uint32_t {
  kUpdate = 0xa0fffff0,
  kFail = 0xa0ffff00,
  kOk = 0xa0fff000,
  kBackup = 0xa0ff0000,
  kErased = 0xffffffff,
};

constexpr char kPrimaryPartition[] = "/dev/mtdblock0";
constexpr char kInitramfsPartition[] = "/dev/mtdblock1";

// The word at offset 0 of the open partition |fd| (Platform::pread).
bool readBootStatus(int fd, uint32_t* word);
// Writes |word| at offset 0 of the open partition |fd| (Platform::pwrite).
bool writeBootStatus(int fd, uint32_t word);

// Start-up arms the confirmation; until then accepts leave the flash alone
// (unit tests accept connections without a board).
void armBootConfirmation();
// Called on every accepted connection of the web and USB servers: moves the
// words on the first call of an armed run and does nothing after it.
// 0 when confirmed, -1 when a partition could not be read or written, 1
// when there was nothing to do.
int confirmBootStatus();

// Tests only: disarms and forgets the confirmation of this run.
void resetBootConfirmationForTest();

}  // namespace zeq

#endif  // ZEQ_CORE_BOOT_STATUS_H_
