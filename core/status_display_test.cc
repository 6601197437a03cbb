#include "core/status_display.h"

#include <string>
#include <vector>

#include "core/recording_platform_for_test.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// The display of the 20-port board over a recording GPIO device; the texts
// it shows are read back from the display records the driver got.
class StatusDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params.put("disp_def", "--");
    params.put("disp_pwr", "1");
    device().setProduct({295, 1, 20, GpioProduct::kDisplay});
    ASSERT_EQ(device().open(), 1);
    display.reset(&device());
    board.inputs = 0;  // both supplies present
    updateStatusDisplayHooks([this](StatusDisplayHooks& h) {
      h.mirrorQueue = [this](const std::string& queue) { mirrored.push_back(queue); };
      h.powerChanged = [this](int state) { powerStates.push_back(state); };
      h.sdCardState = nullptr;
    });
    // The first poll finds the supplies as they are (both present) and
    // reports that state; the cases start after it.
    display.poll();
    EXPECT_EQ(powerStates, (std::vector<int>{3}));
    powerStates.clear();
    mirrored.clear();
    board.clearCalls();
  }
  void TearDown() override {
    updateStatusDisplayHooks([](StatusDisplayHooks& h) { h = StatusDisplayHooks{}; });
    device().setProduct({});
    device().close();
  }
  static GpioDevice& device() { return gpioDevice(); }

  // The codes the driver was sent since the last call, as "E2" or "E1.." with
  // their points and a '*' when blinking.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const IoctlCall& c : board.callsOf(GPIO_IOC_DISPLAY)) {
      std::string text;
      text += char(c.words[0] >> 24);
      text += char(c.words[0] >> 8);
      if ((c.words[0] & 0xff) == '.') text += '.';
      if (((c.words[0] >> 16) & 0xff) == '.') text += ':';
      if (c.words[1] != 0) text += '*';
      out.push_back(text);
    }
    board.clearCalls();
    return out;
  }

  RecordingPlatform board;
  MapSettings params;
  StatusDisplay display;
  std::vector<std::string> mirrored;
  std::vector<int> powerStates;
};

using Texts = std::vector<std::string>;

TEST_F(StatusDisplayTest, QueueAddsUpdatesRemovesAndMirrors) {
  struct Step {
    char first, second;
    uint32_t flags;
    int result;
    const char* queue;
  } steps[] = {
      {'E', '2', 0x24, 1, "E2"},
      {'E', '2', 0x04, 1, "E2"},      // queued once; its flags are updated
      {'E', '4', 0x24, 1, "E2, E4"},
      {'E', '2', 0x08, 1, "E4"},      // removed
      {'E', '2', 0x08, 0, "E4"},      // not queued: nothing to remove
      {'E', '6', 0x00, 1, "E4"},      // shown only
      {'E', '3', 0x24, 1, "E3, E4"},  // the first empty slot is taken
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.first << step.second << " flags " << step.flags);
    EXPECT_EQ(display.show(step.first, step.second, step.flags), step.result);
    EXPECT_EQ(display.queueText(), step.queue);
  }
  // Removing sends nothing to the board; the rest was shown at once.
  // Both supplies are present: the state word lights both points.
  EXPECT_EQ(shown(), (Texts{"E2.:*", "E2.:", "E4.:*", "E6.:", "E3.:*"}));
  EXPECT_EQ(mirrored, (Texts{"E2", "E2, E4", "E4", "E3, E4"}));
}

TEST_F(StatusDisplayTest, NinthCodeIsRefused) {
  for (int i = 0; i < StatusDisplay::kSlots; i++) EXPECT_EQ(display.show('C', char('0' + i), 0x04), 1) << i;
  EXPECT_EQ(display.show('C', '9', 0x04), 0);
  EXPECT_EQ(display.queueText(), "C0, C1, C2, C3, C4, C5, C6, C7");
  EXPECT_EQ(display.show('C', '3', 0x08), 1);
  EXPECT_EQ(display.show('C', '9', 0x04), 1);
  EXPECT_EQ(display.queueText(), "C0, C1, C2, C9, C4, C5, C6, C7");
}

TEST_F(StatusDisplayTest, RotationShowsEachQueuedCodeThenTheIdleCode) {
  display.show('E', '2', 0x24);
  display.show('E', '7', 0x04);
  shown();
  for (int i = 0; i < 7; i++) display.poll();
  EXPECT_EQ(shown(), (Texts{"E2.:*", "E7.:", "--.:", "E2.:*", "E7.:", "--.:", "E2.:*"}));
  // An emptied slot is skipped; with nothing queued the idle code stays.
  display.show('E', '2', 0x08);
  display.poll();
  display.poll();
  display.show('E', '7', 0x08);
  display.poll();
  EXPECT_EQ(shown(), (Texts{"E7.:", "--.:", "--.:"}));
}

TEST_F(StatusDisplayTest, LockedDisplayShowsOnlyLockedCodes) {
  display.show('E', '2', 0x24);
  shown();
  EXPECT_EQ(display.show('R', 'S', 0x30), 1);
  EXPECT_EQ(display.stateWord() & DISPLAY_LOCK, int(DISPLAY_LOCK));
  EXPECT_EQ(display.show('E', '5', 0x24), 1);  // ignored
  EXPECT_EQ(display.show('E', '2', 0x08), 1);  // ignored too
  display.poll();
  board.inputs = 3;  // a lost supply changes nothing now
  display.poll();
  EXPECT_EQ(display.queueText(), "E2");
  EXPECT_EQ(shown(), (Texts{"RS.:*"}));
  EXPECT_TRUE(powerStates.empty());
  EXPECT_EQ(display.show('D', 'L', 0x30), 1);
  EXPECT_EQ(shown(), (Texts{"DL.:*"}));
}

// A locked code withdrawn by its locker (0x18: the update that failed)
// unlocks the display: the idle code shows at once and the rotation takes
// up the queue again. Without the lock bit the withdrawal stays ignored.
TEST_F(StatusDisplayTest, WithdrawnLockedCodeGivesTheDisplayBack) {
  display.show('E', '2', 0x24);
  display.show('D', 'L', 0x30);
  shown();
  EXPECT_EQ(display.show('D', 'L', 0x08), 1);
  display.poll();
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(display.show('D', 'L', 0x18), 1);
  EXPECT_EQ(display.stateWord() & DISPLAY_LOCK, 0);
  EXPECT_EQ(shown(), (Texts{"--.:"}));  // with both supplies' points
  display.poll();
  display.poll();
  EXPECT_EQ(shown(), (Texts{"E2.:*", "--.:"}));
  EXPECT_EQ(display.show('E', '5', 0x24), 1);  // unlocked: shown again
  EXPECT_EQ(shown(), (Texts{"E5.:*"}));
  // A withdrawal while unlocked changes nothing.
  EXPECT_EQ(display.show('D', 'L', 0x18), 1);
  EXPECT_TRUE(shown().empty());
}

TEST_F(StatusDisplayTest, PowerSupplyFaultShowsE1WithThePresentSuppliesAsPoints) {
  display.poll();  // both present: nothing changes
  EXPECT_TRUE(powerStates.empty());
  board.inputs = 2;  // supply 2 lost
  display.poll();
  EXPECT_EQ(display.queueText(), "E1");
  EXPECT_EQ(display.stateWord() & 3, 1);
  EXPECT_EQ(powerFaultBits(), 0);  // no process display yet
  board.inputs = 0;
  display.poll();
  EXPECT_EQ(display.queueText(), "");
  EXPECT_EQ(powerStates, (std::vector<int>{1, 3}));
  // E1 with the first point (supply 1 present), then rotation shows it
  // again, then it goes.
  Texts texts = shown();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "E1.*");
  // Without disp_pwr the state still changes but no code is queued.
  params.put("disp_pwr", "0");
  board.inputs = 1;
  display.poll();
  EXPECT_EQ(display.queueText(), "");
  EXPECT_EQ(powerStates, (std::vector<int>{1, 3, 2}));
}

TEST_F(StatusDisplayTest, OtherProductsShowNothing) {
  device().setProduct({294, 1, 8, GpioProduct::kDisplay});
  display.reset(&device());
  EXPECT_EQ(display.show('E', '2', 0x24), 1);
  EXPECT_EQ(display.queueText(), "");
  EXPECT_TRUE(shown().empty());
}

TEST_F(StatusDisplayTest, ProcessDisplayExistsOnlyOnceCreated) {
  removeStatusDisplayForTest();
  EXPECT_EQ(statusDisplay(), nullptr);
  EXPECT_EQ(showStatusCode('E', '6', 0x24), 0);
  createStatusDisplay(&device());
  ASSERT_NE(statusDisplay(), nullptr);
  EXPECT_EQ(showStatusCode('E', '6', 0x24), 1);
  EXPECT_EQ(statusDisplay()->queueText(), "E6");
  removeStatusDisplayForTest();
}

}  // namespace
}  // namespace zeq
