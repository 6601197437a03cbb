#include "core/boot_status.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>

#include "core/platform.h"

namespace zeq {
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> confirmed{false};

}  // namespace

bool readBootStatus(int fd, uint32_t* word) {
  uint8_t bytes[4];
  if (platform().pread(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return false;
  *word = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  return true;
}

bool writeBootStatus(int fd, uint32_t word) {
  const uint8_t bytes[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                            uint8_t(word)};
  return platform().pwrite(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
}

void armBootConfirmation() { armed = true; }

int confirmBootStatus() {
  if (!armed.load() || confirmed.exchange(true)) return 1;
  printf("SYSTEM_BOOT_OK\n");
  DeviceFd primary(kPrimaryPartition, O_RDWR | O_SYNC);
  uint32_t word = 0;
  if (!primary.valid() || !readBootStatus(primary.get(), &word)) return -1;
  if (word == uint32_t(BootStatus::kFail)) {
    if (!writeBootStatus(primary.get(), uint32_t(BootStatus::kOk))) return -1;
    word = uint32_t(BootStatus::kOk);
    printf("%s BS_FAIL->BS_OK\n", kPrimaryPartition);
  } else if (word == uint32_t(BootStatus::kUpdate) || word == uint32_t(BootStatus::kErased)) {
    printf("ERROR: BOOT STATUS OF %s = %x not as EXPECTED\n", kPrimaryPartition, word);
  }
  DeviceFd initramfs(kInitramfsPartition, O_RDWR | O_SYNC);
  uint32_t second = 0;
  if (!initramfs.valid() || !readBootStatus(initramfs.get(), &second)) return -1;
  if (second == uint32_t(BootStatus::kOk) && word != uint32_t(BootStatus::kBackup)) {
    if (!writeBootStatus(initramfs.get(), uint32_t(BootStatus::kBackup))) return -1;
    printf("%s BS_OK->BS_BACKUP\n", kInitramfsPartition);
  }
  fflush(stdout);
  return 0;
}

void resetBootConfirmationForTest() {
  armed = false;
  confirmed = false;
}

}  // namespace zeq
