#include "usbserver/port_numbering.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(PortNumbering, PortsByProductBusAndDevpath) {
  struct Case {
    uint32_t product, hwMajor;
    int bus;
    const char* devpath;
    const char* sysfs;
    int port;
  } cases[] = {
      {271, 1, 1, "1.2", "/sys/devices/platform/x/usb1/1-1.2", 2},
      {271, 1, 1, "1.3", "", -2},
      {271, 1, 1, "1", "", 0},  // accepted by the table, refused at attach
      {278, 1, 1, "2.3", "", 8},
      {282, 1, 1, "1.7.2", "", 8},
      {282, 1, 1, "1.6", "", 6},
      {287, 1, 3, "1", "", 2},
      {287, 1, 2, "1", "", 1},
      {287, 1, 5, "1", "", -1},
      {288, 1, 2, "1.4", "", -1},
      {288, 1, 2, "1.3", "", 3},
      {294, 1, 3, "1.2", "", 6},
      {294, 1, 1, "1.4", "", 4},
      {294, 1, 3, "1.5", "", -1},
      {295, 1, 3, "1.6.2", "", 12},
      {295, 1, 3, "1.7.5", "", 20},
      {295, 1, 1, "1.7", "", 7},
      {295, 1, 3, "1.5", "", 10},
      {296, 1, 2, "3", "", 3},
      {297, 1, 1, "4", "", 4},
      {303, 4, 1, "1", "", 1},
      {303, 2, 1, "1", "", -1},
      {304, 2, 3, "1", "", 1},
      {305, 4, 1, "1", "/sys/devices/pci0000:00/usb1/1-1", 2},
      {305, 4, 1, "2", "/sys/devices/pci0000:00/usb1/1-2", 1},
      {305, 2, 1, "1", "/sys/devices/platform/usb1/1-1", -1},
      {305, 2, 2, "1", "/sys/devices/platform/usb2/2-1", 1},
      {305, 3, 3, "1", "", 2},
      {307, 1, 2, "1.3", "", 3},
      {307, 1, 3, "1.3", "", -1},
      {319, 1, 1, "1.4", "", -1},
      {319, 1, 1, "1.3", "", 3},
      {320, 1, 2, "1", "", 1},
      {320, 1, 1, "1", "", -1},
      {324, 1, 1, "1.7.3", "", 9},
      {324, 1, 1, "1.7.12", "", 15},
      {324, 1, 1, "1.3", "", 3},
      {999, 1, 1, "1.2", "", -1},
      {295, 1, 1, "", "", -1},  // an empty devpath gives no port
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usbPortOf(c.product, c.hwMajor, c.bus, c.devpath, c.sysfs), c.port)
        << c.product << " hw " << c.hwMajor << " bus " << c.bus << " " << c.devpath;
  }
}

TEST(PortNumbering, LevelAndHashOfDevpath) {
  struct Case {
    const char* devpath;
    int level, hash;
  } cases[] = {{"1", 1, 1}, {"1.1", 2, 17}, {"1.7.3", 3, 371}, {"1.10", 2, 26}};
  for (const Case& c : cases) {
    EXPECT_EQ(devpathLevel(c.devpath), c.level) << c.devpath;
    EXPECT_EQ(devpathHash(c.devpath), c.hash) << c.devpath;
  }
}

}  // namespace
}  // namespace zeq
