#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "usbserver/quirks.h"
#include "usbserver/simulated_usb_for_test.h"

namespace zeq {
namespace {

class DeviceReportsTest : public SimulatedUsbTest {
 protected:
  void SetUp() override {
    SimulatedUsbTest::SetUp();
    installHooks();
  }
  // Also clears every pending re-power time.
  void installHooks() {
    PortPowerHooks hooks;
    hooks.setLine = [this](int line, bool on) {
      switches_.push_back(std::to_string(line) + (on ? " on" : " off"));
      return 1;
    };
    hooks.now = [] { return uint64_t(7000); };
    setPortPowerHooksForTest(hooks);
  }
  void TearDown() override {
    for (const char* name : {"tql_poffdura_2", "tql_ppwr_2"}) {
      if (Param* p = paramTable().findParam(name)) p->set(strcmp(name, "tql_ppwr_2") ? "0" : "on");
    }
    SimulatedUsbTest::TearDown();
  }

  // Record 0 as the listener leaves an attached device on port 2.
  UsbDevice& attached(uint16_t vendor, uint16_t product) {
    UsbDevice& d = usbDevices[0];
    d.init(USB_AVAILABLE);
    d.port = 2;
    d.vendorId = vendor;
    d.productId = product;
    d.deviceDescriptor[1] = 1;
    d.deviceDescriptor[8] = uint8_t(vendor);
    d.deviceDescriptor[9] = uint8_t(vendor >> 8);
    d.deviceDescriptor[10] = uint8_t(product);
    d.deviceDescriptor[11] = uint8_t(product >> 8);
    snprintf(d.manufacturer, sizeof d.manufacturer, "Maker");
    snprintf(d.product, sizeof d.product, "Thing");
    onDeviceAttached(d);
    return d;
  }

  void setParam(const char* name, const char* value) {
    Param* p = paramTable().findParam(name);
    ASSERT_NE(p, nullptr) << name;
    p->set(value);
  }

  std::vector<std::string> switches_;
};

TEST_F(DeviceReportsTest, UseAndReleaseAreCountedAndReported) {
  UsbDevice& d = attached(0x1234, 0x5678);
  EXPECT_EQ(portDeviceCount(1), 100);
  EXPECT_EQ(slot("usb_sern_", 0), "?");  // no serial number
  d.state = USB_IN_USE;
  onDeviceConnectedToUser(0, "alice");
  EXPECT_EQ(portDeviceCount(1), 101);
  EXPECT_NE(d.openTicks, 0u);
  onDeviceReleasedByUser(0);
  EXPECT_EQ(portDeviceCount(1), 100);
  EXPECT_EQ(slot("usb_owner_", 0), "Available");
  EXPECT_EQ(d.openTicks, 0u);
  EXPECT_EQ(d.accessSecondsLeft, -1);
  std::vector<uint32_t> expected = {NOTIFY_USB_ATTACHED, NOTIFY_USB_CONNECTED,
                                    NOTIFY_USB_DISCONNECTED};
  EXPECT_EQ(notified_, expected);
  EXPECT_EQ(relays_, (std::vector<uint32_t>{0x10000, 0x40000, 0x80000}));
  EXPECT_TRUE(switches_.empty());  // no power-off for this device
  // A release without a use changes no count.
  onDeviceReleasedByUser(0);
  EXPECT_EQ(portDeviceCount(1), 100);

  // Reports of other ports and indexes do nothing.
  size_t events = events_.size();
  onDeviceConnectedToUser(-1, "x");
  onDeviceReleasedByUser(maxDevices);
  EXPECT_EQ(events_.size(), events);

  onDeviceDetached(d);
  EXPECT_EQ(portDeviceCount(1), 0);
  EXPECT_EQ(slot("usb_slot_", 0), "0");
}

// The power-off after a release, for every quirk row: 3 s wins over 2 s,
// 2 s over 1 s, and the port's own off time over any quirk.
TEST_F(DeviceReportsTest, ReleasePowersThePortOffByQuirkOrSetting) {
  for (size_t row = 0; row < std::size(knownDeviceQuirks); row++) {
    const DeviceQuirk& q = knownDeviceQuirks[row];
    SCOPED_TRACE(q.text);
    uint16_t product = uint16_t(q.productId == 0 ? 0x4242 : q.productId);
    for (const char* offTenths : {"0", "25"}) {
      setParam("tql_poffdura_2", offTenths);
      installHooks();
      UsbDevice& d = attached(uint16_t(q.vendorId), product);
      d.state = USB_IN_USE;
      onDeviceConnectedToUser(0, "bob");
      onDeviceReleasedByUser(0);
      uint64_t ticks = strcmp(offTenths, "25") == 0               ? 250
                       : (q.flags & QUIRK_POWER_OFF_3S) != 0 ? 300
                       : (q.flags & QUIRK_POWER_OFF_2S) != 0 ? 200
                       : (q.flags & QUIRK_POWER_OFF_1S) != 0 ? 100
                                                             : 0;
      EXPECT_EQ(portRepowerTime(1), ticks ? 7000 + ticks : 0) << offTenths;
      EXPECT_EQ(switches_, ticks ? std::vector<std::string>{"1 off"} : std::vector<std::string>{});
      onDeviceDetached(d);
      d.clear();
      switches_.clear();
    }
  }
}

TEST_F(DeviceReportsTest, NoPowerOffForAGoneDeviceOrAPortSetOff) {
  setParam("tql_poffdura_2", "10");
  UsbDevice& d = attached(0x1234, 0x5678);
  d.state = USB_IN_USE;
  onDeviceConnectedToUser(0, "carol");
  d.gone = 1;
  onDeviceReleasedByUser(0);
  EXPECT_TRUE(switches_.empty());
  EXPECT_EQ(portRepowerTime(1), 0u);

  d.gone = 0;
  setParam("tql_ppwr_2", "off");
  onDeviceConnectedToUser(0, "carol");
  onDeviceReleasedByUser(0);
  EXPECT_TRUE(switches_.empty());
  EXPECT_EQ(portDeviceCount(1), 100);
}

// The hotplug listener and the client tasks report at once: four clients
// take and let go of their devices on port 2 while the listener plugs and
// unplugs a fifth device there. Every step counts: a read of the count
// and a later write of it would lose the steps of the other threads.
TEST_F(DeviceReportsTest, PortCountStaysExactUnderConcurrentPlugAndUse) {
  // The events of many threads: counted, not collected.
  std::atomic<int> reported{0};
  UsbEventSinks sinks;
  sinks.recordEvent = [&reported](uint32_t, int, const char*, const char*, const char*, const char*) {
    reported++;
    return false;
  };
  setUsbEventSinks(sinks);
  constexpr int kClients = 4;
  constexpr int kRounds = 3000;
  for (int i = 0; i <= kClients; i++) {
    UsbDevice& d = usbDevices[i];
    d.init(USB_AVAILABLE);
    d.port = 2;
    snprintf(d.product, sizeof d.product, "Thing %d", i);
    if (i < kClients) onDeviceAttached(d);
  }
  ASSERT_EQ(portDeviceCount(1), 100 * kClients);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; i++) {
    usbDevices[i].state = USB_IN_USE;
    threads.emplace_back([i, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; round++) {
        onDeviceConnectedToUser(i, "client");
        onDeviceReleasedByUser(i);
      }
    });
  }
  threads.emplace_back([&go] {
    UsbDevice& churn = usbDevices[kClients];
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds; round++) {
      onDeviceAttached(churn);
      onDeviceDetached(churn);
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(portDeviceCount(1), 100 * kClients);
  EXPECT_EQ(reported.load(), kClients + 2 * kClients * kRounds + 2 * kRounds);
  // Each device in use once more: the count says so exactly.
  for (int i = 0; i < kClients; i++) onDeviceConnectedToUser(i, "client");
  EXPECT_EQ(portDeviceCount(1), 101 * kClients);
  for (int i = 0; i < kClients; i++) onDeviceReleasedByUser(i);
  for (int i = 0; i <= kClients; i++) usbDevices[i].clear();
}

TEST(OwnerText, NameMadeSafeAndShortEnough) {
  std::string address = "2001:db8:1234:5678:9abc:def0:1234:5678";
  struct Case {
    std::string user, address, text;
  } cases[] = {
      {"alice", "10.0.0.2", "alice (10.0.0.2)"},
      {"", "10.0.0.2", "10.0.0.2"},
      {"\r\n\x01<>{}", "10.0.0.2", "10.0.0.2"},
      {"ev<il>\r\nname{x}", "10.0.0.2", "evilnamex (10.0.0.2)"},
      // Shortened so that the whole text fits 64 characters, address whole.
      {std::string(80, 'u'), address, std::string(64 - 3 - address.size(), 'u') + " (" + address + ")"},
  };
  for (const Case& c : cases) {
    std::string text = ownerText(c.user.c_str(), c.address.c_str());
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), 64u);
  }
}

}  // namespace
}  // namespace zeq
