#include "core/update_header.h"

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file_copy.h"
#include "core/unique_fd.h"
#include "core/update_status.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(UpdateHeader, FieldsSitWhereTheFileHasThem) {
  UpdateHeader header;
  header.init(kUpdateMagic, kImageInitramfs);
  header.setChecksum(0xca6598d0);
  header.setPayloadSize(3);
  header.setVersion(20, 2, 260);
  header.setCompatibilityEntry(0, 319, 0x21);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes), 8), "VZDFRTFS");
  EXPECT_EQ(header.bytes[8], 0xca);
  EXPECT_EQ(header.bytes[15], 3);
  EXPECT_EQ(header.versionText(), "20.2.260");
  // The compatibility entries are little-endian: 319 = 0x13f.
  const std::vector<uint8_t> entry(header.bytes + 68, header.bytes + 72);
  EXPECT_EQ(entry, (std::vector<uint8_t>{0x3f, 0x01, 0x00, 0x21}));
  EXPECT_TRUE(hasUpdateMagic(header));
  header.init(0, 0);
  EXPECT_FALSE(hasUpdateMagic(header));
  for (uint8_t b : header.bytes) ASSERT_EQ(b, 0);
}

TEST(UpdateHeader, ChecksumOfAbcIsTheUpdateFilesCrc) {
  EXPECT_EQ(crc32Update(0, "abc", 3), 0xca6598d0u);
}

TEST(UpdateHeader, AnEntryMatchesOnlyWithProductAndRevision) {
  UpdateHeader header;
  header.init(kUpdateMagic, kImageInitramfs);
  header.setCompatibilityEntry(0, 319, 0x21);
  header.setCompatibilityEntry(14, 295, 0x10);
  struct Case {
    uint32_t product;
    uint8_t revision;
    int supported;
  } cases[] = {
      {319, 0x21, 1}, {295, 0x10, 1}, {319, 0x10, 0}, {295, 0x21, 0},
      {319 | 0x1000000, 0x21, 0},  // an id beyond 24 bits is no product of the list
      {320, 0x21, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header.supportsProduct(c.product, c.revision), c.supported) << c.product << " " << int(c.revision);
  }
}

TEST(UpdateHeader, CompatibilityNamesTheReasonAfterTheRunningVersion) {
  const UpdateTarget target{319, 0x21, "20.1.30"};
  UpdateHeader header;
  std::string message;
  struct Case {
    uint32_t magic, type;
    uint32_t product;
    int verdict;
    const char* message;
  } cases[] = {
      {kUpdateMagic, kImageInitramfs, 319, 0, "Version: 20.1.30  &#10143; "},
      {kUpdateMagic, kImageInitramfs, 295, 255, "Version: 20.1.30  &#10143; incompatible software"},
      {kUpdateMagic, kImageFirmware, 319, 255, "Version: 20.1.30  &#10143; incompatible type:1719074816"},
      {kUpdateMagic, kImageSoftware, 319, 255, "Version: 20.1.30  &#10143; incompatible type:1937178624"},
      {0x12345678, kImageInitramfs, 319, 255, "incompatible"},
  };
  for (const Case& c : cases) {
    header.init(c.magic, c.type);
    header.setCompatibilityEntry(3, c.product, 0x21);
    EXPECT_EQ(header.checkCompatibility(target, &message), c.verdict) << c.message;
    EXPECT_EQ(message, c.message);
  }
}

// Pre-checks of files on disk, each with a fresh status.
class CheckUpdateFile : public ::testing::Test {
 protected:
  void TearDown() override { resetUpdateStatusForTest(); }

  UniqueFd file(const std::string& bytes) {
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    UniqueFd fd(dup(fileno(f)));
    fclose(f);
    EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    return fd;
  }
  static std::string updateFile(uint32_t payloadSize, size_t payloadBytes, uint32_t magic = kUpdateMagic) {
    UpdateHeader header;
    header.init(magic, kImageInitramfs);
    header.setPayloadSize(payloadSize);
    return std::string(reinterpret_cast<const char*>(header.bytes), sizeof header.bytes) +
           std::string(payloadBytes, 'x');
  }
};

TEST_F(CheckUpdateFile, RefusesWhatCannotBeAnUpdateAndReleasesTheClaim) {
  struct Case {
    const char* what;
    std::string bytes;
    UpdateCheck result;
  } cases[] = {
      {"acceptable", updateFile(10, 10), UpdateCheck::kAcceptable},
      {"longer than announced", updateFile(10, 20), UpdateCheck::kAcceptable},
      {"no payload", updateFile(0, 0), UpdateCheck::kAcceptable},
      {"header cut", updateFile(10, 10).substr(0, 127), UpdateCheck::kShortHeader},
      {"payload one short", updateFile(11, 10), UpdateCheck::kShortFile},
      // 0xffffffc0 + 128 wraps to 64 in 32 bits.
      {"size that wraps", updateFile(0xffffffc0, 64), UpdateCheck::kShortFile},
      {"no magic", updateFile(10, 10, 0x56414446), UpdateCheck::kWrongMagic},
  };
  for (Case& c : cases) {
    UniqueFd fd = file(c.bytes);
    EXPECT_EQ(checkUpdateFile(fd.get()), c.result) << c.what;
    // An accepted file holds the claim until its task ends; a refused one
    // leaves the update free.
    const UpdateState expected = c.result == UpdateCheck::kAcceptable ? UpdateState::kStarted : UpdateState::kIdle;
    EXPECT_EQ(updateState(), expected) << c.what;
    resetUpdateStatusForTest();
  }
  EXPECT_EQ(checkUpdateFile(0), UpdateCheck::kBadDescriptor);
  EXPECT_EQ(checkUpdateFile(-1), UpdateCheck::kBadDescriptor);
}

TEST_F(CheckUpdateFile, OneUpdateAtATime) {
  UniqueFd first = file(updateFile(4, 4));
  UniqueFd second = file(updateFile(4, 4));
  ASSERT_EQ(checkUpdateFile(first.get()), UpdateCheck::kAcceptable);
  EXPECT_EQ(checkUpdateFile(second.get()), UpdateCheck::kRunning);
  EXPECT_FALSE(claimUpdate());
  EXPECT_EQ(updateState(), UpdateState::kStarted);
  // A failed update frees it for the next, with the status cleared.
  finishUpdateStatus(UpdateState::kFailed, 7);
  setUpdatePercent(40);
  EXPECT_EQ(checkUpdateFile(second.get()), UpdateCheck::kAcceptable);
  const UpdateStatus now = updateStatus();
  EXPECT_EQ(now.error, 0);
  EXPECT_EQ(now.percent, 0);
}

TEST_F(CheckUpdateFile, StateTexts) {
  char text[64];
  struct Case {
    UpdateState state;
    const char* text;
  } cases[] = {
      {UpdateState::kIdle, "Prenatal"},     {UpdateState::kStarted, "Alive"},
      {UpdateState::kVerifying, "Verifying"}, {UpdateState::kWriting, "Working"},
      {UpdateState::kWritten, "Waiting for Restart"}, {UpdateState::kRestarting, "Restart"},
      {UpdateState(9), "Unexpected!?"},
  };
  for (const Case& c : cases) {
    setUpdateState(c.state);
    EXPECT_STREQ(updateStateText(text, sizeof text), c.text);
  }
  setUpdatePercent(37);
  finishUpdateStatus(UpdateState::kFailed, 102);
  EXPECT_STREQ(updateStateText(text, sizeof text), "Error:102 Done:37");
  EXPECT_STREQ(updateStateText(text, 32), "");
  EXPECT_EQ(updateStateText(nullptr, 10), nullptr);
}

}  // namespace
}  // namespace zeq
