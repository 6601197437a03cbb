// The control-transfer quirks, by a quirk table of the test's own: devices
// that hang on the device qualifier get a stall without being asked, and
// devices that stop answering after a control time-out are reset at once.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usbserver/control_transfer.h"
#include "usbserver/device_table.h"
#include "usbserver/simulated_usb_for_test.h"

namespace zeq {
namespace {

std::string fixtureSpecs() {
  return R"({"slow": {"idVendor": "0x1234", "idProduct": "0x4321", "manufacturer": "Acme",
                      "product": "Slow", "configs": [{"value": 1, "interfaces": [{"number": 0,
                      "endpoints": [{"address": "0x81", "type": "bulk"}]}]}],
                      "vendor_requests": [{"request": 2, "stall": true},
                                          {"request": 3, "timeout": true},
                                          {"type": "0xc0", "request": 4, "reply": "a1b2"}]}})";
}

class ControlQuirksTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }

  UsbDevice& openSlow() {
    plug("slow", 1);
    std::vector<UsbDevice*> records = present();
    EXPECT_EQ(records.size(), 1u);
    UsbDevice& d = records.empty() ? usbDevices[kUsbDeviceTableSize - 1] : *records[0];
    EXPECT_TRUE(d.open(O_RDWR));
    return d;
  }

  int resets() {
    int n = 0;
    for (const std::string& line : log("slow")) n += line.find(" RESET -> ") != std::string::npos;
    return n;
  }
};

const DeviceQuirk kSlowResets[] = {{0x1234, 0x4321, QUIRK_RESET_ON_CONTROL_TIMEOUT, "slow"}};
const DeviceQuirk kOtherResets[] = {{0x1234, 0x9999, QUIRK_RESET_ON_CONTROL_TIMEOUT, "other"}};
const DeviceQuirk kVendorStalls[] = {{0x1234, 0, QUIRK_STALL_OTHER_DESCRIPTORS, "vendor"}};
const DeviceQuirk kSlowReadAhead[] = {{0x1234, 0x4321, QUIRK_READ_AHEAD, "slow"}};

TEST_F(ControlQuirksTest, ATimedOutControlTransferResetsOnlyADeviceWithTheQuirk) {
  UsbDevice& d = openSlow();
  uint8_t buffer[4] = {};
  struct Case {
    std::span<const DeviceQuirk> table;
    int request;
    int requestType;
    int expected;  // result
    int resetsAfter;
  };
  // Without a matching row a time-out leaves the device alone; a stall is
  // no time-out; a success resets nothing; the matching row resets.
  const Case cases[] = {
      {kOtherResets, 3, 0x40, -ETIMEDOUT, 0},
      {kSlowResets, 2, 0xC0, -EPIPE, 0},
      {kSlowResets, 4, 0xC0, 2, 0},
      {kSlowResets, 3, 0x40, -ETIMEDOUT, 1},
  };
  for (const Case& c : cases) {
    int r = ownerControlTransfer(d, c.table, c.requestType, c.request, 0, 0,
                                 (c.requestType & 0x80) ? buffer : nullptr, (c.requestType & 0x80) ? 2 : 0);
    EXPECT_EQ(r, c.expected) << "request " << c.request;
    EXPECT_EQ(resets(), c.resetsAfter) << "request " << c.request;
  }
  EXPECT_EQ(buffer[0], 0xa1);
  EXPECT_EQ(buffer[1], 0xb2);
  // The reset follows the timed-out transfer directly.
  std::vector<std::string> ops = log("slow");
  ASSERT_GE(ops.size(), 2u);
  EXPECT_NE(ops[ops.size() - 2].find("CONTROL 0x40 0x03 0x0000 0x0000 0 -> -ETIMEDOUT"), std::string::npos) << ops[ops.size() - 2];
  EXPECT_NE(ops.back().find("RESET -> 0"), std::string::npos) << ops.back();
  d.close();
}

TEST_F(ControlQuirksTest, OnlyTheDeviceQualifierOfAQuirkyDeviceIsStalled) {
  UsbDevice& d = openSlow();
  size_t before = log("slow").size();
  // A vendor-wide row (product 0) covers the device; other kinds pass.
  EXPECT_EQ(descriptorStalled(d, kVendorStalls, 6), 1);
  for (int kind : {1, 2, 3, 7, 0x0F}) EXPECT_EQ(descriptorStalled(d, kVendorStalls, kind), 0) << kind;
  // A row with other flags, or an empty table, stalls nothing.
  EXPECT_EQ(descriptorStalled(d, kSlowReadAhead, 6), 0);
  EXPECT_EQ(descriptorStalled(d, std::span<const DeviceQuirk>(), 6), 0);
  // The fixed table names no such device.
  EXPECT_EQ(descriptorStalled(d, knownDeviceQuirks, 6), 0);
  // Deciding the stall never asks the device.
  EXPECT_EQ(log("slow").size(), before);
  d.close();
}

}  // namespace
}  // namespace zeq
