#include "sim/gpio_model.h"

#include <errno.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/test_root.h"

namespace zeq::sim {
namespace {

constexpr char kBoardConf[] =
    "# a 4-port board\n"
    "led_mask=0x000f0f07\n"
    "board_word=258\n"
    "\n"
    "button_mask=0x3\n"
    "inputs=0x3\n"
    "unknown_key=12\n"
    "broken line\n";

class GpioModelTest : public ::testing::Test {
 protected:
  GpioModelTest() { root_.write("sim/board.conf", kBoardConf); }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::string text = root_.read("sim/gpio.log"), line;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      line = text.substr(start, end - start);
      // Drop the tick count in front of the change.
      lines.push_back(line.substr(line.find(' ') + 1));
      start = end + 1;
    }
    return lines;
  }

  uint32_t readWord(GpioModel& model, unsigned long request) {
    uint32_t word = 0xdeadbeef;
    EXPECT_EQ(model.gpioIoctl(request, &word), 0);
    return word;
  }

  TestRoot root_;
};

TEST_F(GpioModelTest, BoardConfigurationAnswersTheReadIoctls) {
  GpioModel model(root_.path());
  uint32_t leds[5] = {0xffffffff, 1, 2, 3, 4};
  ASSERT_EQ(model.gpioIoctl(GPIO_READ_LEDS, leds), 0);
  EXPECT_EQ(leds[0], 0x000f0f07u);
  for (int i = 1; i < 5; i++) EXPECT_EQ(leds[i], 0u) << i;
  EXPECT_EQ(readWord(model, GPIO_READ_BOARD), 258u);
  EXPECT_EQ(readWord(model, GPIO_READ_INPUTS), 3u);
  uint32_t buttons[5] = {};
  ASSERT_EQ(model.buttonIoctl(BUTTON_READ_CONFIG, buttons), 0);
  EXPECT_EQ(buttons[0], 3u);
}

TEST_F(GpioModelTest, MissingConfigurationGivesAnEmptyBoard) {
  TestRoot bare;
  GpioModel model(bare.path());
  EXPECT_EQ(readWord(model, GPIO_READ_BOARD), 0u);
  EXPECT_EQ(readWord(model, GPIO_READ_INPUTS), 0u);
  // The mirror folder is created: a root may hold only the product record.
  EXPECT_EQ(bare.state()["lines"], "0x00000000");
}

TEST_F(GpioModelTest, LinesSwitchOnAndOffByMask) {
  struct Step {
    unsigned long request;
    uint32_t mask;
    uint32_t lines;
    const char* log;
  };
  const Step steps[] = {
      {GPIO_LINES_ON, 1u << 0, 0x1, "lines on 0x00000001 -> 0x00000001"},
      {GPIO_LINES_ON, 1u << 3 | 1u << 29, 0x20000009, "lines on 0x20000008 -> 0x20000009"},
      {GPIO_LINES_ON, 1u << 0, 0x20000009, "lines on 0x00000001 -> 0x20000009"},
      {GPIO_LINES_OFF, 1u << 3, 0x20000001, "lines off 0x00000008 -> 0x20000001"},
      {GPIO_LINES_OFF, 1u << 31, 0x20000001, "lines off 0x80000000 -> 0x20000001"},
      {GPIO_LINES_OFF, 0xffffffff, 0x0, "lines off 0xffffffff -> 0x00000000"},
  };
  GpioModel model(root_.path());
  std::vector<std::string> expectedLog;
  for (const Step& step : steps) {
    uint32_t mask = step.mask;
    ASSERT_EQ(model.gpioIoctl(step.request, &mask), 0);
    EXPECT_EQ(model.lines(), step.lines) << step.log;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08x", step.lines);
    EXPECT_EQ(root_.state()["lines"], hex) << step.log;
    expectedLog.push_back(step.log);
  }
  EXPECT_EQ(logLines(), expectedLog);
}

TEST_F(GpioModelTest, LedRecordsSetSteadyAndBlinkingLeds) {
  struct Step {
    uint32_t record[5];
    uint32_t leds;
    uint32_t blinking;
  };
  const Step steps[] = {
      // Steady port LED: port 1, first colour of both colour bits.
      {{0x00020200, 0x00000200, 0, 0, 0}, 0x00000200, 0},
      // Steady, both colours of port 2.
      {{0x00040400, 0x00040400, 0, 0, 0}, 0x00040600, 0},
      // Port 1 off again, port 2 untouched.
      {{0x00020200, 0, 0, 0, 0}, 0x00040400, 0},
      // setLed(7, 1): one step that is on, so the three LEDs are on.
      {{7, 1, 1, 0, 0}, 0x00040407, 0},
      // Blinking port LED at 2 Hz: on/off over two steps.
      {{0x00000100, 1, 3, 1, 500}, 0x00040407, 0x00000100},
      // The status LED's pattern blinks; it leaves the steady bits 0 and 2.
      {{2, 21, 1023, 1, 250}, 0x00040405, 0x00000102},
      // A pattern that is on in every step is steady on.
      {{0x00000100, 3, 3, 1, 500}, 0x00040505, 0x00000002},
      // setLed(7, 0): off, and no longer blinking.
      {{7, 0, 1, 0, 0}, 0x00040500, 0},
      // All LEDs blink at close.
      {{0x000f0f07, 1, 3, 0, 300}, 0, 0x000f0f07},
  };
  GpioModel model(root_.path());
  for (const Step& step : steps) {
    uint32_t record[5];
    memcpy(record, step.record, sizeof record);
    ASSERT_EQ(model.gpioIoctl(GPIO_SET_LEDS, record), 0);
    auto state = root_.state();
    char leds[16], blinking[16], words[64];
    snprintf(leds, sizeof leds, "0x%08x", step.leds);
    snprintf(blinking, sizeof blinking, "0x%08x", step.blinking);
    snprintf(words, sizeof words, "0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", record[0], record[1],
             record[2], record[3], record[4]);
    EXPECT_EQ(state["leds"], leds) << words;
    EXPECT_EQ(state["blinking"], blinking) << words;
    EXPECT_EQ(state["led_record"], words);
    EXPECT_EQ(logLines().back(), std::string("leds ") + words);
  }
}

TEST_F(GpioModelTest, LedModeAndGroupRecordsAreMirrored) {
  GpioModel model(root_.path());
  uint32_t mode = 7;
  ASSERT_EQ(model.gpioIoctl(GPIO_LED_MODE, &mode), 0);
  uint32_t groups[9] = {0x1f1f00, 0x7fff7fff, 0, 1, 0, 0, 3, 1, 500};
  ASSERT_EQ(model.gpioIoctl(GPIO_SET_LED_GROUPS, groups), 0);
  auto state = root_.state();
  EXPECT_EQ(state["led_mode"], "7");
  EXPECT_EQ(state["led_groups"],
            "0x001f1f00 0x7fff7fff 0x00000000 0x00000001 0x00000000 0x00000000 0x00000003 "
            "0x00000001 0x000001f4");
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "led_mode 7",
                            "led_groups 0x001f1f00 0x7fff7fff 0x00000000 0x00000001 0x00000000 "
                            "0x00000000 0x00000003 0x00000001 0x000001f4"}));
}

TEST(DisplayText, CharactersAndPoints) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {uint32_t('E') << 24 | uint32_t('1') << 8, "E1"},
      {uint32_t('E') << 24 | uint32_t('1') << 8 | '.', "E.1"},
      {uint32_t('E') << 24 | uint32_t('1') << 8 | uint32_t('.') << 16, "E1."},
      {uint32_t('E') << 24 | uint32_t('1') << 8 | uint32_t('.') << 16 | '.', "E.1."},
      {uint32_t('R') << 24 | uint32_t('S') << 8, "RS"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(displayText(c.code), c.text) << std::hex << c.code;
}

TEST_F(GpioModelTest, DisplayRecordShowsTheCodeAndItsBlinkWords) {
  GpioModel model(root_.path());
  uint32_t record[5] = {uint32_t('E') << 24 | uint32_t('5') << 8 | uint32_t('.') << 16, 11, 15, 1,
                        200};
  ASSERT_EQ(model.gpioIoctl(GPIO_DISPLAY, record), 0);
  auto state = root_.state();
  EXPECT_EQ(state["display"], "E5.");
  EXPECT_EQ(state["display_record"], "0x452e3500 0x0000000b 0x0000000f 0x00000001 0x000000c8");
  EXPECT_EQ(logLines().back(),
            "display \"E5.\" 0x0000000b 0x0000000f 0x00000001 0x000000c8");
}

TEST_F(GpioModelTest, TickOffsetFastForwardsTheCounter) {
  GpioModel model(root_.path());
  uint64_t before = 0;
  ASSERT_EQ(model.gpioIoctl(GPIO_READ_TICKS, &before), 0);
  EXPECT_EQ(model.tickOffset(), 0);
  const int64_t kDay = 24 * 3600 * 100;
  root_.write("sim/tick_offset", std::to_string(kDay) + "\n");
  // The file is looked at again within 50 ms; wait for that, not for time.
  uint64_t after = before;
  for (int i = 0; i < 1000 && after < before + kDay; i++) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    ASSERT_EQ(model.gpioIoctl(GPIO_READ_TICKS, &after), 0);
  }
  EXPECT_GE(after, before + uint64_t(kDay));
  EXPECT_EQ(model.tickOffset(), kDay);
  // An unreadable offset keeps the last good one: the counter never jumps back.
  root_.write("sim/tick_offset", "soon\n");
  struct timespec pause = {0, 120 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  EXPECT_EQ(model.tickOffset(), kDay);
  EXPECT_GE(model.ticks(), after);
}

TEST_F(GpioModelTest, InputsFileOverridesTheBoardDefault) {
  GpioModel model(root_.path());
  struct Step {
    const char* file;  // nullptr: no file
    uint32_t inputs;
  };
  const Step steps[] = {
      {nullptr, 0x3}, {"0x5\n", 0x5}, {"4", 0x4}, {"0x0", 0x0}, {"garbage\n", 0x3}, {"", 0x3},
  };
  for (const Step& step : steps) {
    std::filesystem::remove(root_.path() + "/sim/inputs");
    if (step.file) root_.write("sim/inputs", step.file);
    EXPECT_EQ(readWord(model, GPIO_READ_INPUTS), step.inputs) << (step.file ? step.file : "none");
  }
}

TEST_F(GpioModelTest, UnknownRequestsAndMissingRecordsFail) {
  GpioModel model(root_.path());
  uint32_t record[9] = {};
  const unsigned long unknown[] = {0x40040AC4, 0x80145C00 /* a button number */, 0x5401, 0};
  for (unsigned long request : unknown) {
    errno = 0;
    EXPECT_EQ(model.gpioIoctl(request, record), -1) << std::hex << request;
    EXPECT_EQ(errno, ENOTTY) << std::hex << request;
  }
  errno = 0;
  EXPECT_EQ(model.buttonIoctl(GPIO_READ_BOARD, record), -1);
  EXPECT_EQ(errno, ENOTTY);
  errno = 0;
  EXPECT_EQ(model.gpioIoctl(GPIO_LINES_ON, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  EXPECT_EQ(model.buttonIoctl(BUTTON_READ_CONFIG, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Nothing changed and nothing was logged.
  EXPECT_EQ(model.lines(), 0u);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(GpioModelTest, ButtonConfigurationIsKeptAndMirrored) {
  GpioModel model(root_.path());
  uint32_t record[5] = {};
  ASSERT_EQ(model.buttonIoctl(BUTTON_READ_CONFIG, record), 0);
  EXPECT_EQ(record[0], 3u);
  record[2] = 5000;
  record[3] = 5050;
  ASSERT_EQ(model.buttonIoctl(BUTTON_WRITE_CONFIG, record), 0);
  uint32_t again[5] = {};
  ASSERT_EQ(model.buttonIoctl(BUTTON_READ_CONFIG, again), 0);
  // The mask of present buttons is the board's, whatever was written.
  EXPECT_EQ(again[0], 3u);
  EXPECT_EQ(again[2], 5000u);
  EXPECT_EQ(again[3], 5050u);
  EXPECT_EQ(root_.state()["buttons"], "0x00000003 0x00000000 0x00001388 0x000013ba 0x00000000");
  EXPECT_EQ(logLines().back(), "buttons 0x00000003 0x00000000 0x00001388 0x000013ba 0x00000000");
}

}  // namespace
}  // namespace zeq::sim
