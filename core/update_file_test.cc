#include "core/update_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/file_copy.h"
#include "core/small_files.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// An update file of |payload| for |entry| in a temporary file.
int updateFile(const std::string& payload, uint32_t entry, uint32_t magic = kUpdateMagic,
               uint32_t sizeField = 0xffffffffu, bool flipCrc = false) {
  UpdateHeader h;
  h.init(magic, kUpdateTypeInitramfs);
  uint32_t crc = crc32Update(0, payload.data(), payload.size()) ^ (flipCrc ? 1u : 0u);
  uint32_t size = sizeField != 0xffffffffu ? sizeField : uint32_t(payload.size());
  for (int i = 0; i < 4; i++) {
    h.bytes[8 + i] = uint8_t(crc >> (24 - 8 * i));
    h.bytes[12 + i] = uint8_t(size >> (24 - 8 * i));
    h.bytes[68 + i] = uint8_t(entry >> (8 * i));
  }
  int fd = openTempFile();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, h.bytes, sizeof h.bytes), ssize_t(sizeof h.bytes));
  EXPECT_EQ(write(fd, payload.data(), payload.size()), ssize_t(payload.size()));
  return fd;
}

TEST(UpdateFile, PrecheckResultsAndTheOneClaim) {
  const uint32_t entry = 319 | 0x21u << 24;
  struct {
    const char* name;
    int fd;
    int result;
  } cases[] = {
      {"no descriptor", -1, UPDATE_FILE_BAD_FD},
      {"short header", [] { int fd = openTempFile(); write(fd, "VZDF", 4); return fd; }(), UPDATE_FILE_SHORT_HEADER},
      {"payload one past the file", updateFile("abc", entry, kUpdateMagic, 4), UPDATE_FILE_TOO_SHORT},
      {"payload size that wraps in 32 bits", updateFile("abc", entry, kUpdateMagic, 0xffffffc0u),
       UPDATE_FILE_TOO_SHORT},
      {"no magic", updateFile("abc", entry, 0x12345678), UPDATE_FILE_NO_MAGIC},
      {"good", updateFile("abc", entry), UPDATE_FILE_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkUpdateFile(c.fd), c.result) << c.name;
    if (c.result != UPDATE_FILE_OK) {
      EXPECT_EQ(updateStatus().state, UPDATE_IDLE) << c.name;
    }
  }
  // The good file holds the claim: a second one is refused until released.
  EXPECT_EQ(updateStatus().state, UPDATE_STARTED);
  int second = updateFile("abc", entry);
  EXPECT_EQ(checkUpdateFile(second), UPDATE_FILE_RUNNING);
  releaseUpdateClaim();
  EXPECT_EQ(checkUpdateFile(second), UPDATE_FILE_OK);
  releaseUpdateClaim();
  for (const auto& c : cases) {
    if (c.fd >= 0) close(c.fd);
  }
  close(second);
}

TEST(UpdateFile, PayloadChecksumAndCompatibility) {
  EXPECT_EQ(crc32Update(0, "abc", 3), 0xca6598d0u);
  const uint32_t entry = 319 | 0x21u << 24;
  UpdateHeader h;
  int good = updateFile("abc", entry);
  EXPECT_EQ(verifyUpdatePayload(good, &h), 1);
  EXPECT_EQ(h.supportsProduct(319, 0x21), 1);
  EXPECT_EQ(h.supportsProduct(319, 0x22), 0);
  EXPECT_EQ(h.supportsProduct(295, 0x21), 0);
  std::string message;
  EXPECT_EQ(h.checkCompatibility(319, 0x21, "20.1.30", &message), 0);
  EXPECT_EQ(h.checkCompatibility(295, 0x21, "20.1.30", &message), 255);
  EXPECT_EQ(message, "Version: 20.1.30  &#10143; incompatible software");
  int flipped = updateFile("abc", entry, kUpdateMagic, 0xffffffffu, true);
  EXPECT_EQ(verifyUpdatePayload(flipped, &h), 0);
  close(good);
  close(flipped);
}

TEST(UpdateFile, StateTexts) {
  setUpdateState(UPDATE_FAILED, 7);
  EXPECT_EQ(updateStateText(), "Error:7 Done:0");
  setUpdateState(UPDATE_WRITTEN, 0);
  EXPECT_EQ(updateStateText(), "Waiting for Restart");
  setUpdateState(42, 0);
  EXPECT_EQ(updateStateText(), "Unexpected!?");
  setUpdateState(UPDATE_IDLE, 0);
  EXPECT_EQ(updateStateText(), "Prenatal");
}

}  // namespace
}  // namespace zeq
