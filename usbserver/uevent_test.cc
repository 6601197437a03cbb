#include "usbserver/uevent.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/usbfs_sim.h"

namespace zeq {
namespace {

// A datagram from NUL-separated texts written with '|'.
std::string datagram(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '\0';
  }
  return text;
}

TEST(UeventTest, ParsesTheKernelsUsbMessages) {
  const uint8_t descriptor[18] = {18, 1, 0, 2, 0xff, 3, 7};
  std::string add = sim::usbDeviceUevent("add", "/devices/platform/zqsim/usb2/2-1.3", 2, 5, 0x1234,
                                         0xabcd, 0x0102, descriptor, 77);
  Uevent e;
  ASSERT_TRUE(parseUevent(add.data(), add.size(), &e));
  EXPECT_TRUE(e.add);
  EXPECT_FALSE(e.remove);
  EXPECT_TRUE(e.usbDevice);
  EXPECT_FALSE(e.sdCard);
  EXPECT_EQ(e.major, 189);
  EXPECT_EQ(e.minor, 128 + 4);
  EXPECT_EQ(e.busNumber, 2);
  EXPECT_EQ(e.deviceNumber, 5);
  EXPECT_EQ(e.vendorId, 0x1234u);
  EXPECT_EQ(e.productId, 0xabcdu);
  EXPECT_EQ(e.deviceClass, 0xff);
  EXPECT_EQ(e.deviceSubClass, 3);
  EXPECT_EQ(e.deviceProtocol, 7);
  EXPECT_STREQ(e.sysfsPath, "/sys/devices/platform/zqsim/usb2/2-1.3");
  EXPECT_TRUE(ueventWanted(add.data(), add.size()));

  std::string remove = sim::usbDeviceUevent("remove", "/devices/platform/zqsim/usb2/2-1.3", 2, 5,
                                            0x1234, 0xabcd, 0x0102, descriptor, 78);
  ASSERT_TRUE(parseUevent(remove.data(), remove.size(), &e));
  EXPECT_TRUE(e.remove);
  EXPECT_FALSE(e.add);
  EXPECT_EQ(e.deviceNumber, 5);
  EXPECT_EQ(e.vendorId, 0x1234u);
}

TEST(UeventTest, Cases) {
  struct Case {
    const char* name;
    std::string message;
    bool parsed;
    bool usbDevice;
    bool sdCard;
    int deviceClass;
  } cases[] = {
      {"hub", datagram("add@/d/usb1/1-1|DEVPATH=/d/usb1/1-1|DEVTYPE=usb_device|TYPE=9/0/1|"), true,
       true, false, 9},
      {"interface, not a device",
       datagram("add@/d/usb1/1-1/1-1:1.0|DEVPATH=/d/usb1/1-1/1-1:1.0|DEVTYPE=usb_interface|"
                "TYPE=0/0/0|"),
       true, false, false, 0},
      {"no DEVTYPE", datagram("add@/d/x|DEVPATH=/d/x|TYPE=0/0/0|"), true, false, false, 0},
      {"card", datagram("remove@/d/mmc/mmcblk0|DEVNAME=mmcblk0|"), true, false, true, 0},
      {"change", datagram("change@/d/usb1/1-1|DEVTYPE=usb_device|"), false, false, false, 0},
      {"bind", datagram("bind@/d/usb1/1-1|DEVTYPE=usb_device|"), false, false, false, 0},
      {"empty", "", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uevent e;
    EXPECT_EQ(parseUevent(c.message.data(), c.message.size(), &e), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(e.usbDevice, c.usbDevice);
    EXPECT_EQ(e.sdCard, c.sdCard);
    EXPECT_EQ(e.deviceClass, c.deviceClass);
  }
}

TEST(UeventTest, WhichDatagramsAreLookedAt) {
  struct Case {
    std::string message;
    bool wanted;
  } cases[] = {
      {datagram("add@/devices/platform/zqsim/usb1/1-3|ACTION=add|"), true},
      // Messages of the device manager carry "libudev"/"kernel" headers in
      // their first text and are not the kernel's own.
      {datagram("libudev-kernel|add@/x|"), false},
      {datagram("add@/kernel/slab/x|ACTION=add|"), false},
      {std::string("add@/devices/abcd", 16), false},  // 16 bytes: too short
      {std::string("add@/devices/abcde", 17), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, c.message.find('\0')));
    EXPECT_EQ(ueventWanted(c.message.data(), c.message.size()), c.wanted);
  }
}

// The datagram need not end in a NUL; a value cut at the end of the buffer
// is read up to the buffer's end and no further.
TEST(UeventTest, UnterminatedDatagramFillingTheBuffer) {
  std::string head = datagram("add@/devices/x|DEVTYPE=usb_device|BUSNUM=003|DEVPATH=/devices/");
  std::string message = head + std::string(kUeventBufferSize - head.size(), 'a');
  ASSERT_EQ(message.size(), kUeventBufferSize);
  Uevent e;
  ASSERT_TRUE(parseUevent(message.data(), message.size(), &e));
  EXPECT_TRUE(e.usbDevice);
  EXPECT_EQ(e.busNumber, 3);
  // The path is cut to its limit.
  EXPECT_EQ(std::string(e.sysfsPath).size(), kMaxSysfsPath);
  EXPECT_EQ(std::string(e.sysfsPath).compare(0, 17, "/sys/devices/aaaa"), 0);

  // A number cut by the length given is not read beyond it.
  std::string cut = datagram("add@/d|DEVNUM=12");
  std::string longer = cut + "34|";
  ASSERT_TRUE(parseUevent(longer.data(), cut.size(), &e));
  EXPECT_EQ(e.deviceNumber, 12);
}

}  // namespace
}  // namespace zeq
