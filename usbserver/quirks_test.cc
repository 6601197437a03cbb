#include "usbserver/quirks.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(Quirks, TableAnswersByVendorProductAndFlag) {
  struct Case {
    uint16_t vendor, product;
    uint32_t flags;
    int expected;
  } cases[] = {
      // Vendor-wide row: any product of 05ac, with the row's own flags only.
      {0x05ac, 0x1234, QUIRK_NO_MS_OS_DESCRIPTOR, 1},
      {0x05ac, 0x0000, QUIRK_USBFS_RESET_ON_CLOSE, 1},
      {0x05ac, 0x8600, QUIRK_NO_CLIENT_RESET, 1},
      {0x05ac, 0x8600, 0x800, 1},
      {0x05ac, 0x8600, QUIRK_SET_CONFIG_1, 0},  // only 04b4:1235 has it
      {0x04b4, 0x1235, QUIRK_SET_CONFIG_1, 1},
      {0x04b4, 0x1235, QUIRK_REPOWER_ON_CLOSE | QUIRK_LONG_REPOWER, 1},
      // Several flags: any one suffices.
      {0x0819, 0x0101, QUIRK_NO_CLEAR_HALT | QUIRK_READ_AHEAD, 1},
      {0x0819, 0x0101, QUIRK_READ_AHEAD, 0},
      // The doubled row answers as one.
      {0xf266, 0x9a0a, QUIRK_NO_CLIENT_RESET, 1},
      {0xf266, 0x9a0a, QUIRK_NO_MS_OS_DESCRIPTOR, 1},
      {0xf266, 0x9a0b, QUIRK_NO_CLIENT_RESET, 0},
      // Vendor match with the wrong product.
      {0x054c, 0x0cb3, QUIRK_POWER_OFF_1S, 0},
      {0x054c, 0x0d10, QUIRK_POWER_OFF_1S, 1},
      // Flags no row carries.
      {0x0819, 0x0101, QUIRK_STALL_OTHER_DESCRIPTORS, 0},
      {0x0d46, 0x0001, QUIRK_RESET_ON_CONTROL_TIMEOUT, 0},
      {0x0d46, 0x0001, QUIRK_ALT_RESET_FOR_UNCONFIGURE, 1},
      {0x1234, 0x5678, 0xffffffff, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceHasQuirk(c.vendor, c.product, c.flags), c.expected)
        << std::hex << c.vendor << ":" << c.product << " flags " << c.flags;
  }
}

TEST(Quirks, RowlessFlagsWorkWithAnotherTable) {
  const DeviceQuirk table[] = {
      {0x1111, 0x0000, QUIRK_STALL_OTHER_DESCRIPTORS, "test"},
      {0x2222, 0x0002, QUIRK_RESET_ON_CONTROL_TIMEOUT, "test"},
  };
  EXPECT_EQ(quirkTableHas(table, 0x1111, 0x0042, QUIRK_STALL_OTHER_DESCRIPTORS), 1);
  EXPECT_EQ(quirkTableHas(table, 0x2222, 0x0002, QUIRK_RESET_ON_CONTROL_TIMEOUT), 1);
  EXPECT_EQ(quirkTableHas(table, 0x2222, 0x0003, QUIRK_RESET_ON_CONTROL_TIMEOUT), 0);
  EXPECT_EQ(quirkTableHas(table, 0x1111, 0x0042, QUIRK_RESET_ON_CONTROL_TIMEOUT), 0);
}

TEST(Quirks, PowerOffTimeTakesTheLongestFlag) {
  EXPECT_EQ(quirkPowerOffTicks(0x088e, 0x5036), 300);  // 3 s row
  EXPECT_EQ(quirkPowerOffTicks(0x1b52, 0x2103), 200);
  EXPECT_EQ(quirkPowerOffTicks(0x0978, 0x9900), 100);
  EXPECT_EQ(quirkPowerOffTicks(0x0529, 0x0001), 0);
}

}  // namespace
}  // namespace zeq
