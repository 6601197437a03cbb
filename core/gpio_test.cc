#include "core/gpio.h"
#include "core/ticks.h"

#include <chrono>
#include <thread>
#include <vector>

#include "core/recording_platform_for_test.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

using Words = std::vector<uint32_t>;

// The process's device on the recording platform, opened for one product.
class GpioTest : public ::testing::Test {
 protected:
  void openFor(uint32_t product, int ports, uint32_t ledMask = 0, uint32_t features = 0) {
    board.ledMask = ledMask;
    device.setProduct({product, 1, ports, features});
    // Reopening is not needed to change products; closing takes half a second.
    ASSERT_EQ(device.open(), 1);
    ASSERT_EQ(device.readBoardRecords(), 1);
    board.clearCalls();
  }
  void TearDown() override {
    device.setProduct({});
    device.close();
  }

  RecordingPlatform board;
  MapSettings params;
  GpioDevice& device = gpioDevice();
};

TEST_F(GpioTest, PortLedRecords) {
  struct Case {
    uint32_t product;
    uint32_t ledMask;
    int port, colour, hz;
    int result;
    Words record;  // empty: no ioctl
  } cases[] = {
      // Steady: both colour bits of the port as mask, the wanted ones as bits.
      {300, 0xffffffff, 2, 1, 0, 1, {0x40400, 0x400, 0, 0, 0}},
      {300, 0xffffffff, 2, 2, 0, 1, {0x40400, 0x40000, 0, 0, 0}},
      {300, 0xffffffff, 2, 3, 0, 1, {0x40400, 0x40400, 0, 0, 0}},
      {300, 0xffffffff, 2, 0, 0, 1, {0x40400, 0, 0, 0, 0}},
      // Blinking: the wanted bits as mask, a pattern of period 1000/Hz.
      {300, 0xffffffff, 0, 2, 2, 1, {0x10000, 1, 3, 1, 500}},
      {300, 0xffffffff, 1, 3, 6, 1, {0x20200, 1, 3, 1, 166}},
      // A port without LED bits in the mask, or beyond the shift range.
      {300, 0x000f0f, 25, 1, 0, 0, {}},
      {300, 0xffffffff, 25, 1, 0, 0, {}},
      {300, 0x0000ff, 3, 1, 0, 0, {}},
      // Colour above 3 is refused when steady.
      {300, 0xffffffff, 0, 4, 0, 0, {}},
      // Product 267: two bits a port, within the LED mask.
      {267, 0xff, 1, 1, 0, 1, {0xc, 0x4, 0, 0, 0}},
      {267, 0xff, 0, 2, 0, 1, {0x3, 0x2, 0, 0, 0}},
      {267, 0xff, 4, 1, 0, 0, {}},
      // Products with one status-like port LED.
      {271, 0xff, 0, 1, 0, 1, {0x2, 0x2, 0, 0, 0}},
      {283, 0xff, 1, 1, 0, 0, {}},
      {298, 0xff, 0, 3, 0, 1, {0x5, 0x5, 0, 0, 0}},
      {317, 0xff, 3, 2, 0, 1, {0x5, 0x1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " port " << c.port << " colour " << c.colour
                                    << " hz " << c.hz);
    openFor(c.product, 4, c.ledMask);
    EXPECT_EQ(device.setPortLed(c.port, c.colour, c.hz), c.result);
    auto calls = board.allCalls();
    if (c.record.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].request, GPIO_IOC_SET_LEDS);
      EXPECT_EQ(calls[0].words, c.record);
    }
  }
}

TEST_F(GpioTest, PortLedGroupsOfTheTwentyPortBoard) {
  struct Case {
    int port, colour, hz, result;
    Words record;
  } cases[] = {
      {0, 1, 0, 1, {0x10100, 0, 0, 0x10000, 0, 0, 0, 0, 0}},
      {4, 2, 0, 1, {0x101000, 0, 0, 0x1000, 0, 0, 0, 0, 0}},
      {5, 3, 0, 1, {0, 0x10001, 0, 0, 0x10001, 0, 0, 0, 0}},
      {19, 1, 0, 1, {0, 0x40004000, 0, 0, 0x40000000, 0, 0, 0, 0}},
      {7, 2, 2, 1, {0, 0x4, 0, 1, 0, 0, 3, 1, 500}},
      {20, 1, 0, 0, {}},
      {3, 5, 0, 0, {}},
  };
  openFor(295, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " colour " << c.colour);
    board.clearCalls();
    EXPECT_EQ(device.setPortLed(c.port, c.colour, c.hz), c.result);
    auto calls = board.allCalls();
    if (c.record.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].request, GPIO_IOC_SET_LED_GROUPS);
      EXPECT_EQ(calls[0].words, c.record);
    }
  }
}

TEST_F(GpioTest, LineSwitchingRecordsAndRefusals) {
  openFor(300, 4);
  EXPECT_EQ(device.setLine(3, true), 1);
  EXPECT_EQ(device.setLine(31, true), 1);
  EXPECT_EQ(device.setLine(3, false), 1);
  EXPECT_EQ(device.setLine(32, true), 0);
  EXPECT_EQ(device.setLine(-1, true), 0);
  auto calls = board.allCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request, GPIO_IOC_LINES_ON);
  EXPECT_EQ(calls[0].words, Words{0x8});
  EXPECT_EQ(calls[1].words, Words{0x80000000});
  EXPECT_EQ(calls[2].request, GPIO_IOC_LINES_OFF);
  EXPECT_EQ(board.lineMask(), 0x80000000u);

  GpioDevice closed;
  EXPECT_EQ(closed.setLine(1, true), 0);
  EXPECT_EQ(closed.ioctl(GPIO_IOC_LINES_ON, nullptr), -1);
}

TEST_F(GpioTest, Rs485ModeLines) {
  struct Case {
    int index;
    uint32_t lines;
  } cases[] = {
      {0, 0x80}, {1, 0x90}, {2, 0x0}, {7, 0x80}, {-3, 0x80},
  };
  openFor(319, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    applyRs485Mode(1);  // a known state with both lines on first
    applyRs485Mode(c.index);
    EXPECT_EQ(board.lineMask(), c.lines);
  }
}

TEST_F(GpioTest, WifiAndPlainLedRecords) {
  openFor(283, 1);
  struct Case {
    int type, result;
    Words record;
  } cases[] = {
      {0, 1, {8, 0, 1, 0, 0}},
      {1, 1, {8, 0xcc, 0xff, 1, 0}},
      {2, 1, {8, 0x33333333, 0xffffffff, 1, 0}},
      {3, 1, {8, 1, 1, 0, 0}},
      {4, 1, {8, 0xaa, 0xff, 1, 0}},
      {5, 1, {8, 0x80808080, 0xffffffff, 1, 0}},
      {6, 1, {8, 0x7f7f7f7f, 0xffffffff, 1, 0}},
      {7, 0, {}},
      {-1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    board.clearCalls();
    EXPECT_EQ(device.setWifiLed(c.type), c.result);
    auto calls = board.callsOf(GPIO_IOC_SET_LEDS);
    if (c.record.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].words, c.record);
    }
  }
  board.clearCalls();
  EXPECT_EQ(device.setLed(7, 1), 1);
  EXPECT_EQ(board.callsOf(GPIO_IOC_SET_LEDS).at(0).words, (Words{7, 1, 1, 0, 0}));
}

TEST_F(GpioTest, DisplayRecords) {
  openFor(295, 20, 0, GpioProduct::kDisplay);
  const uint32_t kE5 = uint32_t('E') << 24 | uint32_t('5') << 8;
  struct Case {
    char first, second;
    uint32_t flags, state;
    Words record;
  } cases[] = {
      {'E', '5', 0, 0, {kE5, 0, 0, 0, 0}},
      {'E', '5', 0x24, 0, {kE5, 11, 15, 1, 200}},           // queued, blinking slowly
      {'E', '7', 0x44, 0, {uint32_t('E') << 24 | uint32_t('7') << 8, 28, 31, 1, 50}},
      {'E', '5', 0x01, 0, {kE5 | '.', 0, 0, 0, 0}},         // first point
      {'E', '5', 0x02, 0, {kE5 | uint32_t('.') << 16, 0, 0, 0, 0}},
      {'E', '1', 0x24, 0x3, {uint32_t('E') << 24 | uint32_t('1') << 8 | uint32_t('.') << 16 | '.',
                             11, 15, 1, 200}},              // points from the power bits
      {'E', '5', 0, 0x10, {kE5, 0, 0, 0, 0}},               // the lock bit is no point
      {'R', 'S', 0x30, 0, {uint32_t('R') << 24 | uint32_t('S') << 8, 11, 15, 1, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << c.second << " flags " << std::hex << c.flags
                                    << " state " << c.state);
    board.clearCalls();
    DisplayRecord record = displayRecord(c.first, c.second, c.flags, c.state);
    EXPECT_EQ(device.showDisplay(&record), 1);
    auto calls = board.callsOf(GPIO_IOC_DISPLAY);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].words, c.record);
  }
  device.close();
  DisplayRecord record = displayRecord('E', '5', 0, 0);
  EXPECT_EQ(device.showDisplay(&record), 0);  // closed
}

TEST_F(GpioTest, LedModeWordByProduct) {
  for (uint32_t product : {307u, 300u}) {
        openFor(product, 4);
    EXPECT_EQ(device.setLedMode(), 1);
    EXPECT_EQ(board.callsOf(GPIO_IOC_LED_MODE).at(0).words, Words{product == 307 ? 7u : 1u});
  }
}

TEST_F(GpioTest, StatusLedFollowsNetworkAndAddress) {
  struct Case {
    uint32_t product;
    const char* wifi;
    const char* mode;
    const char* ip;
    bool secure;
    Words record;
  } cases[] = {
      {300, "0", "infra", "10.0.0.5", false, {2, 5, 1023, 1, 250}},
      {300, "0", "infra", "", false, {2, 21, 1023, 1, 250}},
      {300, "0", "infra", "169.254.3.4", false, {2, 21, 1023, 1, 250}},
      {283, "1", "infra", "10.0.0.5", false, {4, 5, 1023, 1, 250}},
      {283, "1", "softap", "10.0.0.5", false, {1, 5, 1023, 1, 250}},
      {300, "1", "infra", "10.0.0.5", false, {2, 5, 1023, 1, 250}},
      {305, "0", "infra", "10.0.0.5", true, {5, 5, 1023, 1, 250}},
      {305, "0", "infra", "10.0.0.5", false, {2, 5, 1023, 1, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " " << c.wifi << " " << c.mode << " " << c.ip);
        openFor(c.product, 4);
    params.put("wifi", c.wifi);
    params.put("wifi_mode", c.mode);
    params.put("ip_addr", c.ip);
    params.put("http_allowed", c.secure ? "0" : "1");
    params.put("snmpv1", "0");
    params.put("tql_sec", "1");
    params.put("sessKeys", "1");
    EXPECT_EQ(device.updateStatusLed(), 1);
    auto calls = board.callsOf(GPIO_IOC_SET_LEDS);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().words, c.record);
    if (c.product == 305) {
      // The secure state is shown on LEDs 7 first.
      EXPECT_EQ(calls.front().words, (Words{7, c.secure ? 1u : 0u, 1, 0, 0}));
    }
  }
}

TEST_F(GpioTest, RelayAndFanLevelLines) {
  openFor(295, 20, 0, GpioProduct::kRelay);
  device.setRelay(true);
  EXPECT_EQ(board.lineMask() & (1u << 29), 0u);  // active low
  device.setRelay(false);
  EXPECT_NE(board.lineMask() & (1u << 29), 0u);

    openFor(300, 4, 0, 0);
  device.setRelay(true);
  EXPECT_TRUE(board.allCalls().empty());  // no relay on this product

  struct Case {
    char level;
    uint32_t lines;
  } levels[] = {{'H', 0x80000000}, {'L', 0x40000000}, {'x', 0}};
  for (const Case& c : levels) {
    device.setFanLevel(c.level);
    EXPECT_EQ(board.lineMask() & 0xc0000000, c.lines) << c.level;
    EXPECT_EQ(device.fanLevel(), c.level);
  }
}

TEST_F(GpioTest, CloseSwitchesPortsOffHighestFirstThenBlinks) {
  openFor(300, 4, 0xffff);
  for (int i = 0; i < 4; i++) device.setLine(i, true);
  board.clearCalls();
  EXPECT_EQ(device.close(), 1);
  auto calls = board.allCalls();
  ASSERT_EQ(calls.size(), 5u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(calls[i].request, GPIO_IOC_LINES_OFF);
    EXPECT_EQ(calls[i].words, Words{1u << (3 - i)});
  }
  EXPECT_EQ(calls[4].words, (Words{0xffff, 1, 3, 0, 300}));
  EXPECT_EQ(board.lineMask(), 0u);
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.close(), 0);
}

TEST_F(GpioTest, ChaseSteps) {
  openFor(295, 20);
  struct Case {
    int step;
    uint32_t value;
  } cases[] = {
      {-1, 0x7fff7fff}, {0, ~0x12001200u}, {1, ~0x0c000c00u}, {2, ~0x00c000c0u},
      {3, ~0x21002100u}, {6, ~0x00c000c0u},
  };
  for (const Case& c : cases) {
    board.clearCalls();
    setLedChaseStep(c.step);
    auto calls = board.callsOf(GPIO_IOC_SET_LED_GROUPS);
    ASSERT_EQ(calls.size(), 1u) << c.step;
    EXPECT_EQ(calls[0].words, (Words{0, 0, 0x7fff7fff, 0, 0, c.value, 0, 0, 0})) << c.step;
  }
    openFor(300, 4);
  setLedChaseStep(0);
  EXPECT_TRUE(board.allCalls().empty());
}

// Counts the beeper pulses of product 295 (line 29 pulled low).
int beeperPulses(RecordingPlatform& board) {
  int pulses = 0;
  for (const IoctlCall& c : board.callsOf(GPIO_IOC_LINES_OFF)) {
    if (c.words == Words{1u << 29}) pulses++;
  }
  return pulses;
}

TEST_F(GpioTest, FanSupervisionBeepsFromTheFourthMissingSignal) {
  openFor(295, 20);
  params.put("fan_on", "1");
  board.inputs = 0;  // no fan signal
  // Check n -> double beeps heard so far.
  int expectedPulses[] = {0, 0, 0, 2, 4};
  for (int check = 0; check < 5; check++) {
    SCOPED_TRACE(check + 1);
    EXPECT_EQ(device.setFan(check == 0 ? 1 : -1), 0);
    int want = expectedPulses[check];
    EXPECT_TRUE(eventually([&] { return beeperPulses(board) >= want; }));
    // Let a beep that should not have started show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(check < 3 ? 50 : 500));
    EXPECT_EQ(beeperPulses(board), want);
  }
  // The signal returns: counting starts again.
  board.inputs = 0x4;
  EXPECT_EQ(device.setFan(-1), 1);
  board.inputs = 0;
  board.clearCalls();
  for (int i = 0; i < 3; i++) device.setFan(-1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(beeperPulses(board), 0);

  // Fan off: line 30 high (active low) and no supervision beeps.
  params.put("fan_on", "0");
  device.setFan(0);
  EXPECT_NE(board.lineMask() & (1u << 30), 0u);

    openFor(300, 4);
  EXPECT_EQ(device.setFan(1), 0);
  EXPECT_TRUE(board.allCalls().empty());
}

TEST_F(GpioTest, BeepTypes) {
  struct Case {
    uint32_t product;
    int type;
    unsigned long pulseRequest;  // the request that starts a beep
    uint32_t line;
    int pulses;
  } cases[] = {
      {278, 0, GPIO_IOC_LINES_ON, 31, 1},
      {278, 2, GPIO_IOC_LINES_ON, 31, 2},
      {295, 1, GPIO_IOC_LINES_OFF, 29, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " type " << c.type);
        openFor(c.product, 4);
    EXPECT_EQ(device.beep(c.type), 1);
    auto count = [&] {
      int n = 0;
      for (const IoctlCall& call : board.callsOf(c.pulseRequest)) n += call.words == Words{1u << c.line};
      return n;
    };
    EXPECT_TRUE(eventually([&] { return count() == c.pulses && board.allCalls().size() == 2u * c.pulses; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(), c.pulses);
  }
    openFor(300, 4);
  EXPECT_EQ(device.beep(0), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(board.allCalls().empty());  // no beeper on this product
}

TEST_F(GpioTest, PowerOffPulsesLine31) {
  openFor(300, 4);
  GlobalReturnPOff();
  auto calls = board.allCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request, GPIO_IOC_LINES_ON);
  EXPECT_EQ(calls[0].words, Words{0x80000000});
  EXPECT_EQ(calls[1].request, GPIO_IOC_LINES_OFF);
  EXPECT_EQ(calls[1].words, Words{0x80000000});
}

TEST_F(GpioTest, InputWordIsZeroWhenClosed) {
  openFor(295, 20);
  board.inputs = 0x7;
  EXPECT_EQ(device.inputWord(), 7u);
  GpioDevice closed;
  EXPECT_EQ(closed.inputWord(), 0u);
}

TEST(GpioTicks, CounterRelativeToFirstReading) {
  RecordingPlatform board;
  resetTicksForTest();
  ASSERT_EQ(gpioDevice().open(), 1);
  board.ticks = 123456;
  EXPECT_EQ(nowTicks(), 0u);
  board.ticks = 123556;
  EXPECT_EQ(nowTicks(), 100u);
  gpioDevice().close();
  resetTicksForTest();
}

TEST(GpioTicks, MissingDeviceFallsBackToTheProcessClockForGood) {
  RecordingPlatform board;
  board.gpioPresent = false;
  resetTicksForTest();
  ASSERT_EQ(gpioDevice().open(), 0);
  board.clock = 777;
  EXPECT_EQ(nowTicks(), 0u);
  board.clock = 800;
  EXPECT_EQ(nowTicks(), 23u);
  // A device that opens later does not change the source.
  board.gpioPresent = true;
  ASSERT_EQ(gpioDevice().open(), 1);
  board.ticks = 1;
  board.clock = 900;
  EXPECT_EQ(nowTicks(), 123u);
  gpioDevice().close();
  resetTicksForTest();
}

TEST(GpioProducts, WifiProducts) {
  for (uint32_t id = 250; id < 340; id++) {
    bool wifi = id == 283 || id == 284 || id == 297 || id == 298 || id == 302 || id == 304 ||
                id == 306 || id == 314;
    EXPECT_EQ(productHasWifi(id), wifi) << id;
  }
}

}  // namespace
}  // namespace zeq
