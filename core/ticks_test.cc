#include "core/ticks.h"

#include "core/recording_platform_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

uint64_t counterValue = 0;
bool counterReadable = true;

bool readTestCounter(uint64_t* value) {
  if (!counterReadable) return false;
  *value = counterValue;
  return true;
}

// The counter of the GPIO device stays installed for the other tests.
class TicksTest : public ::testing::Test {
 protected:
  void SetUp() override { resetTicksForTest(); }
  void TearDown() override {
    setTickCounter(readGpioTicks);
    resetTicksForTest();
  }
  RecordingPlatform board;
};

TEST_F(TicksTest, CountsFromTheFirstReadingOfTheInstalledCounter) {
  counterReadable = true;
  counterValue = 5000;
  setTickCounter(readTestCounter);
  EXPECT_EQ(nowTicks(), 0u);
  counterValue = 5250;
  EXPECT_EQ(nowTicks(), 250u);
}

TEST_F(TicksTest, AFailedReadingSwitchesToTheProcessClockForGood) {
  counterReadable = true;
  counterValue = 10;
  board.clock = 1000;
  setTickCounter(readTestCounter);
  EXPECT_EQ(nowTicks(), 0u);
  counterReadable = false;
  // The base stays the counter's: the process clock is read from here on,
  // even when the counter answers again.
  EXPECT_EQ(nowTicks(), 990u);
  counterReadable = true;
  counterValue = 20;
  board.clock = 1100;
  EXPECT_EQ(nowTicks(), 1090u);
}

TEST_F(TicksTest, NoCounterMeansTheProcessClock) {
  setTickCounter(nullptr);
  board.clock = 300;
  EXPECT_EQ(nowTicks(), 0u);
  board.clock = 345;
  EXPECT_EQ(nowTicks(), 45u);
}

}  // namespace
}  // namespace zeq
