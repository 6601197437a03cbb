#include "core/device_banner.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/device_info.h"
#include "core/run_state.h"
#include "core/settings_for_test.h"

namespace zeq {
namespace {

class DeviceBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceIdentity id;
    id.productName = "Hub 4";
    id.defaultName = "HUB-0A0B0C";
    id.productId = 287;
    id.year = 2024;
    id.month = 3;
    id.serial = 42;
    id.hwMajor = 2;
    id.hwMinor = 1;
    id.firmware = 7;
    id.softwareVersion = (20u << 24) | (1u << 16) | 30u;
    id.softwareVersionText = "release 20.1";
    setDeviceIdentity(id);
    params_.put("ip_addr", "10.0.0.2");
    params_.put("life", "17");
    params_.put("debugflags", "48879");  // 0xbeef
    params_.put("ntp_tzone", "CET");
    savedWarmStarts_ = warmStarts;
    warmStarts = 3;
  }
  void TearDown() override {
    warmStarts = savedWarmStarts_;
    setDeviceIdentity(DeviceIdentity());
  }

  static std::string fill(bool startWithPlus) {
    std::string s;
    for (int i = 0; i < 96; i++) s += (i % 2 == 0) == startWithPlus ? '+' : '-';
    return s;
  }

  MapSettings params_;
  int savedWarmStarts_ = 0;
};

TEST_F(DeviceBannerTest, ExactLayout) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(2048), 1);
  struct tm local = {};
  local.tm_mday = 5;
  local.tm_mon = 2;
  local.tm_year = 2026 - 1900;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  // 1 day, 2 hours, 3 minutes.
  uint64_t ticks = 8640000ull + 2 * 360000ull + 3 * 6000ull;
  EXPECT_EQ(writeDeviceBannerAt(&b, "Event", ticks, &local), 1);
  std::string expected = fill(true) +
                         "\r\n+-+\r\n+-+ Event HUB-0A0B0C 10.0.0.2 alive:  1/02/03 restarts:17/3"
                         "\r\n+-+ Hub 4 SN:28720240300042 dbg:0000beef HW:2.1 FW:7 SW:20.1.30\r\n"
                         "+-+ release 20.1\r\n"
                         "+-+ 05.03.2026 07:08:09 CET" + std::string(27, ' ') + "\r\n" +
                         "+-+\r\n" +
                         fill(true) + "\r\n\r\n";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.cursor), size_t(b.length)), expected);
  b.release();
}

TEST_F(DeviceBannerTest, OpeningRuleFollowsThePositionClosingRuleStartsWithPlus) {
  ByteBuffer b;
  ASSERT_EQ(b.createMalloc(2048), 1);
  b.appendf("x");  // the banner starts at an odd position
  writeDeviceBannerAt(&b, "T", 0, nullptr);
  std::string text(reinterpret_cast<char*>(b.cursor), size_t(b.length));
  EXPECT_EQ(text.substr(1, 96), fill(false));
  // Without local time there is no time line.
  size_t closing = text.find("+-+\r\n" + fill(true) + "\r\n\r\n");
  ASSERT_NE(closing, std::string::npos);
  EXPECT_EQ(text.find(" CET"), std::string::npos);
  b.release();
}

TEST_F(DeviceBannerTest, SmallBufferIsCutWithoutOverrun) {
  // Every size from nothing up to a whole banner: the content never leaves
  // the storage (the address sanitizer watches the heap block) and the
  // rules are left out once the room is 100 bytes or less.
  for (int size = 1; size < 700; size += 7) {
    ByteBuffer b;
    ASSERT_EQ(b.createMalloc(size), 1);
    EXPECT_EQ(writeDeviceBannerAt(&b, "Cut", 0, nullptr), 1);
    EXPECT_LE(b.length, size);
    std::string text(reinterpret_cast<char*>(b.cursor), size_t(b.length));
    if (size <= 100) {
      EXPECT_EQ(text.find("+-+-+-+-"), std::string::npos) << size;
    }
    b.release();
  }
}

}  // namespace
}  // namespace zeq
