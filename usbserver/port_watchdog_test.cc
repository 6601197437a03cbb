#include "usbserver/device_table.h"
#include "usbserver/port_watchdog.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/epoll_handler.h"
#include "usbserver/client_protocol.h"
#include "usbserver/port_access.h"
#include "usbserver/simulated_usb_for_test.h"

namespace zeq {
namespace {

struct Notice {
  EpollHandler* owner;
  int index, port, code;
  uint32_t value;
};

// 2025-03-05 (a Wednesday) at |hour|:|minute|:|second|, local time.
struct tm wednesdayAt(int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_wday = 3;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class PortWatchdogTest : public SimulatedUsbTest {
 protected:
  void SetUp() override {
    SimulatedUsbTest::SetUp();
    PortPowerHooks hooks;
    hooks.setLine = [](int, bool) { return 1; };
    hooks.now = [] { return uint64_t(7000); };
    setPortPowerHooksForTest(hooks);
    setAccessNoticeSinkForTest([this](EpollHandler* owner, const uint8_t* m, int length) {
      ASSERT_EQ(length, kAccessNoticeSize);
      // The notice header: {1, 19, 0, 8}, all big-endian.
      EXPECT_EQ(readBe32(m), 1u);
      EXPECT_EQ(readBe32(m + 4), uint32_t(UMSG_ACCESS_NOTICE));
      EXPECT_EQ(readBe32(m + 8), 0u);
      EXPECT_EQ(readBe32(m + 12), 8u);
      EXPECT_EQ(m[19], UMSG_ACCESS_NOTICE);
      notices_.push_back({owner, m[16], m[17], m[18], readBe32(m + 20)});
    });
  }
  void TearDown() override {
    setAccessNoticeSinkForTest(nullptr);
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) {
      paramTable().findParam(it->first)->set(it->second.c_str());
    }
    for (int i = 0; i < maxDevices; i++) {
      usbDevices[i].owner = nullptr;
      if (usbDevices[i].state != USB_EMPTY) onDeviceDetached(usbDevices[i]);
      usbDevices[i].init(USB_EMPTY);
    }
    setPortPowerHooksForTest(PortPowerHooks());
    SimulatedUsbTest::TearDown();
  }

  void set(const std::string& name, const char* value) {
    Param* p = paramTable().findParam(name);
    ASSERT_NE(p, nullptr) << name;
    restore_.emplace_back(name, p->text());
    p->set(value);
  }

  // Record |index| as a device on |port|, in use by |owner| (null: only
  // attached) since tick |openTicks|.
  UsbDevice& device(int index, int port, EpollHandler* owner, uint64_t openTicks = 1000) {
    UsbDevice& d = usbDevices[index];
    d.init(USB_AVAILABLE);
    d.port = port;
    d.deviceDescriptor[1] = 1;
    snprintf(d.manufacturer, sizeof d.manufacturer, "Maker");
    snprintf(d.product, sizeof d.product, "Thing%d", index);
    onDeviceAttached(d);
    if (owner != nullptr) {
      d.state = USB_IN_USE;
      d.owner = owner;
      onDeviceConnectedToUser(index, "alice");
      d.openTicks = openTicks;
    }
    return d;
  }

  size_t releases() const {
    size_t n = 0;
    for (uint32_t e : notified_) n += e == NOTIFY_USB_DISCONNECTED;
    return n;
  }

  // Fake client handlers: only their addresses are compared.
  EpollHandler alice_ = {}, bob_ = {};
  std::vector<Notice> notices_;
  std::vector<std::pair<std::string, std::string>> restore_;
};

TEST_F(PortWatchdogTest, NoticeLayout) {
  uint8_t m[kAccessNoticeSize];
  encodeAccessNotice(m, 3, 7, ACCESS_KEY_ENDS_SOON, 0x01020304);
  const uint8_t expected[kAccessNoticeSize] = {0, 0, 0, 1, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 8,
                                               3, 7, 132, 19, 1, 2, 3, 4};
  EXPECT_EQ(memcmp(m, expected, sizeof m), 0);
  UsbDevice& d = device(0, 1, nullptr);
  EXPECT_EQ(sendAccessNotice(d, ACCESS_PORT_DEACTIVATED, 0), 0) << "no owner, no notice";
  EXPECT_TRUE(notices_.empty());
}

// Every device in use on the port is released and told, each to its own
// owner; an attached device nobody uses is only marked for reset; other
// ports are left alone.
TEST_F(PortWatchdogTest, DeactivationTellsEveryOwner) {
  UsbDevice& a = device(0, 1, &alice_);
  UsbDevice& idle = device(1, 1, nullptr);
  UsbDevice& b = device(2, 1, &bob_);
  UsbDevice& other = device(3, 2, &bob_);
  notified_.clear();
  EXPECT_TRUE(deactivatePort(1));
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[0].owner, &alice_);
  EXPECT_EQ(notices_[0].index, 0);
  EXPECT_EQ(notices_[1].owner, &bob_);
  EXPECT_EQ(notices_[1].index, 2);
  for (const Notice& n : notices_) {
    EXPECT_EQ(n.port, 1);
    EXPECT_EQ(n.code, ACCESS_PORT_DEACTIVATED);
    EXPECT_EQ(n.value, 0u);
  }
  EXPECT_EQ(releases(), 2u);
  EXPECT_EQ(slot("usb_owner_", 0), "Available");
  EXPECT_TRUE(a.resetPending && idle.resetPending && b.resetPending);
  EXPECT_FALSE(other.resetPending);

  // A second deactivation before the owners reset reports nothing again.
  EXPECT_TRUE(deactivatePortDevices(1, ACCESS_POWER_LIMIT));
  EXPECT_EQ(notices_.size(), 2u);
  EXPECT_EQ(releases(), 2u);

  // No device, or a port outside the product's range.
  EXPECT_FALSE(deactivatePort(3));
  EXPECT_FALSE(deactivatePort(0));
  EXPECT_FALSE(deactivatePort(usbPortCount() + 1));
}

// A 3-minute access time-out on a tick counter the test moves.
TEST_F(PortWatchdogTest, AccessTimeout) {
  set("tql_accctrl_1", "tout");
  set("tql_tout_1", "3");
  UsbDevice& d = device(0, 1, &alice_, 1000);
  const struct tm noon = wednesdayAt(12, 0, 0);
  portAccessWatchdogAt(1000 + 500, noon);  // 5 s after the open
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].code, ACCESS_TIMEOUT_STARTED);
  EXPECT_EQ(notices_[0].value, 175u);
  EXPECT_EQ(d.accessSecondsLeft, 175);
  // Further checks before the end send nothing more.
  portAccessWatchdogAt(1000 + 17900, noon);
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_FALSE(d.resetPending);
  // 179.5 s rounds to 180: the end.
  portAccessWatchdogAt(1000 + 17950, noon);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].code, ACCESS_TIMEOUT_ENDED);
  EXPECT_TRUE(d.resetPending);
  EXPECT_EQ(releases(), 1u);
  // While the owner has not reset it yet, later passes leave it alone.
  portAccessWatchdogAt(1000 + 18500, noon);
  portAccessWatchdogAt(1000 + 19000, noon);
  EXPECT_EQ(notices_.size(), 2u);
  EXPECT_EQ(releases(), 1u);
}

TEST_F(PortWatchdogTest, OtherModesHaveNoTimeout) {
  set("tql_accctrl_1", "---");
  set("tql_tout_1", "1");
  UsbDevice& d = device(0, 1, &alice_, 1000);
  portAccessWatchdogAt(1000 + 100000, wednesdayAt(12, 0, 0));
  EXPECT_TRUE(notices_.empty());
  EXPECT_FALSE(d.resetPending);
  EXPECT_EQ(d.accessSecondsLeft, -1);
}

// A weekly key ending at 17 o'clock: a warning in its last five minutes,
// once, and the end at the first check after it.
TEST_F(PortWatchdogTest, WeeklyKeyEnds) {
  set("tql_accctrl_1", "key");
  set("tql_pkkey_1", "secret");
  set("tql_pkvalid_1", "week");
  set("tql_pkalive_1", "sMtWTFS:08:17:25:12:31:23");
  UsbDevice& d = device(0, 1, &alice_);
  UsbDevice& later = device(1, 1, &bob_);
  d.keyIndex = 1;
  later.keyIndex = 1;
  portAccessWatchdogAt(5000, wednesdayAt(16, 54, 59));
  EXPECT_TRUE(notices_.empty()) << "more than 300 s left";
  portAccessWatchdogAt(5000, wednesdayAt(17, 55, 0));
  ASSERT_EQ(notices_.size(), 1u) << "the later record of the port was warned with the first";
  EXPECT_EQ(notices_[0].code, ACCESS_KEY_ENDS_SOON);
  EXPECT_EQ(notices_[0].value, 300u);
  EXPECT_EQ(notices_[0].owner, &alice_);
  EXPECT_EQ(d.accessSecondsLeft, 300);
  EXPECT_EQ(later.accessSecondsLeft, 300);
  portAccessWatchdogAt(5000, wednesdayAt(17, 58, 0));
  EXPECT_EQ(notices_.size(), 1u);
  portAccessWatchdogAt(5000, wednesdayAt(18, 0, 1));
  ASSERT_EQ(notices_.size(), 3u);
  EXPECT_EQ(notices_[1].code, ACCESS_KEY_ENDED);
  EXPECT_EQ(notices_[1].owner, &alice_);
  EXPECT_EQ(notices_[2].code, ACCESS_KEY_ENDED);
  EXPECT_EQ(notices_[2].owner, &bob_);
  EXPECT_TRUE(d.resetPending && later.resetPending);
  EXPECT_EQ(d.accessSecondsLeft, -1) << "released";
}

// Keys that never end a use: valid for ever, the for-ever marker, a dated
// key far ahead, and a product that hides the validity parameter.
TEST_F(PortWatchdogTest, KeysWithoutEnd) {
  set("tql_pkvalid_1", "ever");
  set("tql_pkalive_1", "sMtWTFS:08:09:25:12:31:23");
  set("tql_pkvalid_2", "date");
  set("tql_pkalive_2", "sMtWTFS:00:23:99:12:31:23");
  UsbDevice& d = device(0, 1, &alice_);
  UsbDevice& e = device(1, 2, &alice_);
  UsbDevice& f = device(2, 3, &alice_);
  d.keyIndex = 1;
  e.keyIndex = 2;
  f.keyIndex = 1000;
  portAccessWatchdogAt(5000, wednesdayAt(23, 59, 59));
  EXPECT_TRUE(notices_.empty());
  EXPECT_FALSE(d.resetPending || e.resetPending || f.resetPending);
  // A date reached at its end hour warns; one passed ends the use.
  set("tql_pkalive_2", "sMtWTFS:00:23:25:03:05:12");
  portAccessWatchdogAt(5000, wednesdayAt(12, 59, 0));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].code, ACCESS_KEY_ENDS_SOON);
  EXPECT_EQ(notices_[0].value, 60u);
  portAccessWatchdogAt(5000, wednesdayAt(13, 0, 0));
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1].code, ACCESS_KEY_ENDED);
  EXPECT_TRUE(e.resetPending);
  EXPECT_FALSE(d.resetPending);
}

// Before the clock has been set no scheduled key is valid.
TEST_F(PortWatchdogTest, UnsetClockEndsScheduledKeys) {
  set("tql_pkvalid_1", "week");
  set("tql_pkalive_1", "sMtWTFS:00:99:25:12:31:23");
  UsbDevice& d = device(0, 1, &alice_);
  d.keyIndex = 1;
  d.accessSecondsLeft = -1;
  struct tm unset = wednesdayAt(12, 0, 0);
  unset.tm_year = 70;
  portAccessWatchdogAt(5000, unset);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].code, ACCESS_KEY_ENDED);
}

TEST(KeyValidityWindowAt, Table) {
  struct Case {
    const char* schedule;
    bool week;
    struct tm at;
    int expected;
  } cases[] = {
      {"sMtWTFS:08:17", true, wednesdayAt(12, 0, 0), 86400},
      {"sMtWTFS:08:17", true, wednesdayAt(7, 59, 59), 0},
      {"sMtWTFS:08:17", true, wednesdayAt(17, 55, 0), 300},
      {"sMtWTFS:08:17", true, wednesdayAt(18, 0, 1), 0},
      {"sMt-TFS:08:17", true, wednesdayAt(12, 0, 0), 0},   // Wednesday disabled
      {"sMtWTFS:17:08", true, wednesdayAt(12, 0, 0), 0},   // start after end
      {"sMtWTFS:00:23", true, wednesdayAt(23, 59, 0), 60},
      {"sMtWTFS:00:23:25:03:06:00", false, wednesdayAt(12, 0, 0), 86400},  // later day
      {"sMtWTFS:00:23:25:03:04:23", false, wednesdayAt(0, 0, 0), 0},       // earlier day
      {"sMtWTFS:00:23:25:03:05:12", false, wednesdayAt(11, 0, 0), 86400},  // same day
      {"sMtWTFS:00:23:25:03:05:12", false, wednesdayAt(12, 30, 0), 1800},
      {"sMtWTFS:00:23:24:12:31:23", false, wednesdayAt(12, 0, 0), 0},      // year before
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyValidityWindowAt(c.schedule, c.week, c.at), c.expected)
        << c.schedule << " at " << c.at.tm_hour << ":" << c.at.tm_min;
  }
  struct tm old = wednesdayAt(12, 0, 0);
  old.tm_year = 117;  // 2017: the clock was never set
  EXPECT_EQ(keyValidityWindowAt("sMtWTFS:00:23", true, old), 0);
}

}  // namespace
}  // namespace zeq
