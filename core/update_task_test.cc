#include "core/update_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/device_info.h"
#include "core/file_copy.h"
#include "core/recording_platform_for_test.h"
#include "core/run_state.h"
#include "core/small_files.h"
#include "core/update_file.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// The initramfs partition as a file of the test, or missing.
class FlashPlatform : public RecordingPlatform {
 public:
  int openDevice(const char* fixedPath, int flags) override {
    if (std::string(fixedPath) == "/dev/mtdblock1" && !partition.empty()) {
      return ::open(partition.c_str(), flags | O_CLOEXEC);
    }
    return RecordingPlatform::openDevice(fixedPath, flags);
  }
  std::string partition;
};

std::string updateImage(const std::string& payload, uint32_t product, bool flipCrc = false) {
  UpdateHeader h;
  h.init(kUpdateMagic, kUpdateTypeInitramfs);
  uint32_t crc = crc32Update(0, payload.data(), payload.size()) ^ (flipCrc ? 1u : 0u);
  uint32_t entry = product | 0x21u << 24;
  for (int i = 0; i < 4; i++) {
    h.bytes[8 + i] = uint8_t(crc >> (24 - 8 * i));
    h.bytes[12 + i] = uint8_t(payload.size() >> (24 - 8 * i));
    h.bytes[68 + i] = uint8_t(entry >> (8 * i));
  }
  return std::string(reinterpret_cast<char*>(h.bytes), sizeof h.bytes) + payload;
}

TEST(UpdateTask, WritesOnlyAVerifiedCompatibleFile) {
  DeviceIdentity id;
  id.productId = 319;
  id.hwMajor = 2;
  id.hwMinor = 1;
  id.softwareVersion = (20u << 24) | (1u << 16) | 30u;
  setDeviceIdentity(id);
  char dir[] = "/tmp/zeq-update-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string payload(40000, 'p');
  for (size_t i = 0; i < payload.size(); i++) payload[i] = char(i * 7);
  struct {
    const char* name;
    std::string image;
    bool partition;
    int state, error;
  } cases[] = {
      {"good", updateImage(payload, 319), true, UPDATE_WRITTEN, 0},
      {"no partition", updateImage(payload, 319), false, UPDATE_FAILED, 102},
      {"another product", updateImage(payload, 295), true, UPDATE_FAILED, 255},
      {"payload byte flipped", updateImage(payload, 319, true), true, UPDATE_FAILED, 7},
  };
  for (const auto& c : cases) {
    FlashPlatform flash;
    std::string partition = std::string(dir) + "/mtdblock1";
    std::ofstream(partition, std::ios::binary | std::ios::trunc) << "old image";
    if (c.partition) flash.partition = partition;
    int fd = openTempFile();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.image.data(), c.image.size()), ssize_t(c.image.size()));
    ASSERT_EQ(checkUpdateFile(fd), UPDATE_FILE_OK) << c.name;
    shutdownType = 0;
    {
      UpdateTask task(fd, false);
      task.run();
      EXPECT_EQ(updateStatus().state, c.state) << c.name;
      EXPECT_EQ(updateStatus().error, c.error) << c.name;
    }
    std::stringstream written;
    written << std::ifstream(partition, std::ios::binary).rdbuf();
    if (c.state == UPDATE_WRITTEN) {
      EXPECT_EQ(written.str(), std::string("\xa0\xff\xff\xf0", 4) + c.image) << c.name;
      EXPECT_EQ(shutdownType.load(), 2);
      EXPECT_EQ(updateStatus().state, UPDATE_RESTARTING);  // the task is gone
      EXPECT_EQ(updateStatus().percent, 100);
    } else {
      EXPECT_EQ(written.str(), "old image") << c.name;
      EXPECT_EQ(shutdownType.load(), 0) << c.name;
    }
    setUpdateState(UPDATE_IDLE, 0);
  }
  shutdownType = 0;
  system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
}  // namespace zeq
