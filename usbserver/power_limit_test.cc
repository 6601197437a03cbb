#include "usbserver/device_table.h"
#include "usbserver/power_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/epoll_handler.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/simulated_usb_for_test.h"

namespace zeq {
namespace {

constexpr uint64_t kSecond = 100;

TEST(PowerGroups, ByProduct) {
  EXPECT_EQ(powerGroupCount(295), 4);
  EXPECT_EQ(powerGroupCount(294), 2);
  EXPECT_EQ(powerGroupCount(319), 0);
  const int groups294[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int port = 1; port <= 8; port++) EXPECT_EQ(powerGroupOf(294, port), groups294[port - 1]);
  for (int port = 1; port <= 20; port++) EXPECT_EQ(powerGroupOf(295, port), (port - 1) / 5);
  EXPECT_EQ(powerGroupOf(319, 3), 0);
  EXPECT_EQ(powerGroupLimitMa(295, 0), 2000);
  EXPECT_EQ(powerGroupLimitMa(295, 1), 970);
  EXPECT_EQ(powerGroupLimitMa(295, 3), 800);
  EXPECT_EQ(powerGroupLimitMa(294, 1), 600);
  EXPECT_STREQ(powerSensorPath(2), "/sys/class/hwmon/hwmon5/current_c1");
}

// One check of product 295, group 1 (ports 6..10), at tick |now| = 100000.
TEST(PowerLimitDecision, Table) {
  constexpr uint64_t now = 100000;
  auto attachedAgo = [](uint64_t ticks) { return uint32_t(now - ticks); };
  struct Case {
    const char* what;
    int microamps;    // group 1's reading
    uint8_t under;    // underLimit of group 1 before
    int port;         // of the only record
    int state;
    uint64_t ago;     // attach age in ticks
    bool blamed;
    uint8_t underAfter;
  } cases[] = {
      {"below the limit", 969499, 0, 7, USB_IN_USE, 90 * kSecond, false, 1},
      {"970 mA after 969.5 rounded", 969500, 0, 7, USB_IN_USE, 90 * kSecond, true, 0},
      {"grace minute after a check below", 2000000, 1, 7, USB_IN_USE, 90 * kSecond, false, 0},
      {"second over the limit", 970000, 0, 7, USB_AVAILABLE, 90 * kSecond, true, 0},
      {"61 s ago", 970000, 0, 7, USB_IN_USE, 61 * kSecond, true, 0},
      {"60.99 s ago", 970000, 0, 7, USB_IN_USE, 61 * kSecond - 1, false, 0},
      {"119.99 s ago", 970000, 0, 7, USB_IN_USE, 120 * kSecond - 1, true, 0},
      {"two minutes ago", 970000, 0, 7, USB_IN_USE, 120 * kSecond, false, 0},
      {"30 s ago", 970000, 0, 7, USB_IN_USE, 30 * kSecond, false, 0},
      {"port of another group", 970000, 0, 5, USB_IN_USE, 90 * kSecond, false, 0},
      {"port beyond the product", 970000, 0, 21, USB_IN_USE, 90 * kSecond, false, 0},
      {"empty record", 970000, 0, 7, USB_EMPTY, 90 * kSecond, false, 0},
      {"unreadable sensor", -1, 1, 7, USB_IN_USE, 90 * kSecond, false, 1},
  };
  for (const Case& c : cases) {
    int microamps[kPowerGroups] = {0, c.microamps, 0, 0};
    uint8_t under[kPowerGroups] = {1, c.under, 1, 1};
    std::vector<PowerRecord> records = {{3, c.state, c.port, attachedAgo(c.ago)}};
    std::vector<int> blamed = powerLimitDecision(295, 20, microamps, under, records, now);
    EXPECT_EQ(blamed, c.blamed ? std::vector<int>{3} : std::vector<int>{}) << c.what;
    EXPECT_EQ(under[1], c.underAfter) << c.what;
    EXPECT_EQ(under[0], 1) << c.what;
  }
  // Product 294 checks only its two groups, with 600 mA each.
  int microamps[kPowerGroups] = {600000, 599000, 900000, 900000};
  uint8_t under[kPowerGroups] = {0, 0, 0, 0};
  std::vector<PowerRecord> records = {{0, USB_IN_USE, 1, attachedAgo(90 * kSecond)},
                                      {1, USB_IN_USE, 3, attachedAgo(90 * kSecond)},
                                      {2, USB_IN_USE, 5, attachedAgo(90 * kSecond)}};
  EXPECT_EQ(powerLimitDecision(294, 8, microamps, under, records, now), (std::vector<int>{0, 2}));
  EXPECT_EQ(under[1], 1);
  EXPECT_EQ(under[2], 0) << "no third group";
}

class PowerLimitTest : public SimulatedUsbTest {
 protected:
  void SetUp() override {
    SimulatedUsbTest::SetUp();
    resetPowerLimitStateForTest();
    PortPowerHooks power;
    power.setLine = [this](int line, bool on) {
      lines_.push_back(std::to_string(line) + (on ? " on" : " off"));
      return 1;
    };
    power.now = [this] { return now_; };
    setPortPowerHooksForTest(power);
    PowerLimitHooks limit;
    limit.readMicroamps = [this](int group) { return readings_[group]; };
    limit.setPortLed = [this](int index, int colour, int hz) {
      leds_.push_back(std::to_string(index) + ":" + std::to_string(colour) + "/" +
                      std::to_string(hz));
      return 1;
    };
    limit.beep = [this](int type) {
      beeps_.push_back(type);
      return 1;
    };
    setPowerLimitHooksForTest(limit);
    setAccessNoticeSinkForTest([this](EpollHandler* owner, const uint8_t* m, int) {
      notices_.push_back({owner == &owner_ ? 1 : 0, m[17], m[18]});
    });
    features_ = paramTable().findParam("sw_features")->text();
  }
  void TearDown() override {
    setAccessNoticeSinkForTest(nullptr);
    setPowerLimitHooksForTest(PowerLimitHooks());
    paramTable().findParam("sw_features")->set(features_.c_str());
    paramTable().findParam("tql_ppwr_2")->set("on");
    paramTable().commitParams();
    for (int i = 0; i < maxDevices; i++) {
      usbDevices[i].owner = nullptr;
      if (usbDevices[i].state != USB_EMPTY) onDeviceDetached(usbDevices[i]);
      usbDevices[i].init(USB_EMPTY);
    }
    resetPowerLimitStateForTest();
    SimulatedUsbTest::TearDown();
  }

  UsbDevice& inUseOnPort2(uint32_t attachTicks) {
    UsbDevice& d = usbDevices[0];
    d.init(USB_AVAILABLE);
    d.port = 2;
    d.deviceDescriptor[1] = 1;
    snprintf(d.manufacturer, sizeof d.manufacturer, "Maker");
    snprintf(d.product, sizeof d.product, "Heater");
    snprintf(d.serial, sizeof d.serial, "S1");
    onDeviceAttached(d);
    d.attachTicks = attachTicks;
    d.state = USB_IN_USE;
    d.owner = &owner_;
    onDeviceConnectedToUser(0, "alice");
    return d;
  }

  struct Notice {
    int toOwner, port, code;
  };
  EpollHandler owner_ = {};
  uint64_t now_ = 50000;
  int readings_[kPowerGroups] = {0, 0, 0, 0};
  std::vector<std::string> lines_, leds_;
  std::vector<int> beeps_;
  std::vector<Notice> notices_;
  std::string features_;
};

// Group 0 (ports 1..5 on the twenty-port product) overloaded; a device
// plugged 30 s before the first check is blamed at the next one (90 s), its
// port is marked failed and stays off.
TEST_F(PowerLimitTest, RecentDeviceOfAnOverloadedGroupIsSwitchedOff) {
  paramTable().findParam("sw_features")->set(std::to_string(0x102000).c_str());
  UsbDevice& d = inUseOnPort2(uint32_t(now_));
  readings_[0] = 2100000;
  now_ += 30 * kSecond;
  EXPECT_EQ(runPowerLimitCheckAs(295, now_), 0) << "attached too recently";
  // The figures of the hourly entry: 2.1 A at 12 V, one port with a device.
  PowerGroupSample sample = powerGroupSample(0);
  EXPECT_TRUE(sample.read);
  EXPECT_EQ(sample.tenthsOfWatt, 252);
  EXPECT_EQ(sample.portsWithDevices, 1);
  EXPECT_EQ(powerGroupSample(1).portsWithDevices, 0);
  EXPECT_EQ(powerGroupSample(1).tenthsOfWatt, 0);
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(paramTable().findParam("tql_ppwr_2")->text(), "on");

  notified_.clear();
  now_ += 60 * kSecond;
  EXPECT_EQ(runPowerLimitCheckAs(295, now_), 1);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].toOwner, 1);
  EXPECT_EQ(notices_[0].port, 2);
  EXPECT_EQ(notices_[0].code, ACCESS_POWER_LIMIT);
  EXPECT_TRUE(d.resetPending);
  EXPECT_EQ(notified_, (std::vector<uint32_t>{NOTIFY_USB_DISCONNECTED, NOTIFY_PORT_POWER_CUT}));
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().event, 4096u);
  EXPECT_EQ(events_.back().value, 2);
  EXPECT_EQ(events_.back().manufacturer,
            "USB port:2 with Device Maker Heater is switched off due to power limits.");
  EXPECT_EQ(paramTable().findParam("tql_ppwr_2")->text(), "fail");
  EXPECT_EQ(leds_, (std::vector<std::string>{"1:0/0", "1:2/4"}));
  EXPECT_EQ(beeps_, std::vector<int>{1});

  // The release's power-off does not bring the failed port back.
  now_ += 3600 * kSecond;
  lines_.clear();
  runPortRepowerTimers();
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  EXPECT_EQ(portRepowerTime(1), 0u);

  // Later checks no longer blame the device; without the feature bit no beep.
  EXPECT_EQ(runPowerLimitCheckAs(295, now_), 0);
  EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(PowerLimitTest, GraceMinuteAndNoBeepWithoutTheFeature) {
  paramTable().findParam("sw_features")->set("0");
  inUseOnPort2(uint32_t(now_));
  readings_[0] = 500000;
  readings_[3] = -1;
  now_ += 30 * kSecond;
  EXPECT_EQ(runPowerLimitCheckAs(295, now_), 0);  // below: under the limit
  EXPECT_EQ(powerGroupSample(0).tenthsOfWatt, 60);
  EXPECT_FALSE(powerGroupSample(3).read) << "unreadable sensor";
  readings_[0] = 2000000;
  now_ += 40 * kSecond;
  EXPECT_EQ(runPowerLimitCheckAs(295, now_), 0) << "a minute of grace";
  now_ += 40 * kSecond;
  EXPECT_EQ(runPowerLimitCheckAs(295, now_), 1);
  EXPECT_EQ(paramTable().findParam("tql_ppwr_2")->text(), "fail");
  EXPECT_TRUE(beeps_.empty());
  EXPECT_EQ(runPowerLimitCheckAs(319, now_), 0) << "no current sensors";
}

}  // namespace
}  // namespace zeq
