#include "core/gpio_task.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/paths.h"
#include "core/recording_platform_for_test.h"
#include "core/run_state.h"
#include "core/shutdown_task.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "core/ticks.h"
#include "gtest/gtest.h"
#include "sim/board.h"

namespace zeq {
namespace {

using Pairs = std::vector<std::pair<int, int>>;
using Groups = std::vector<std::vector<int>>;

TEST(GpioStartup, ChaseFromTheMiddleOutwards) {
  EXPECT_EQ(chasePairs(10), (Pairs{{4, 5}, {3, 6}, {2, 7}, {1, 8}, {0, 9}}));
  // Nine ports: the count rounds down to even, so port 8 is never lit.
  EXPECT_EQ(chasePairs(9), (Pairs{{3, 4}, {2, 5}, {1, 6}, {0, 7}}));
  EXPECT_EQ(chasePairs(4), (Pairs{{1, 2}, {0, 3}}));
  EXPECT_EQ(chasePairs(1), Pairs{});
}

TEST(GpioStartup, PowerGroups) {
  struct Case {
    uint32_t product;
    int ports;
    Groups groups;
  } cases[] = {
      {300, 4, {{0}, {1}, {2}, {3}}},
      {294, 8, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
      {295, 20, {{0, 5, 10, 15}, {1, 6, 11, 16}, {2, 7, 12, 17}, {3, 8, 13, 18}, {4, 9, 14, 19}}},
      {295, 3, {{0}, {1}, {2}}},
      {300, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(portGroups(c.product, c.ports), c.groups) << c.product;
}

TEST(GpioStartup, InitAndPortsOnNeedATask) {
  RecordingPlatform board;
  ASSERT_EQ(gpioDevice().open(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpioDevice().init(), 0);
  EXPECT_EQ(portsOn(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("init ERROR no Task context?! STOP\n"), std::string::npos);
  EXPECT_NE(out.find("portsOn ERROR no Task context?! STOP\n"), std::string::npos);
  EXPECT_TRUE(board.allCalls().empty());
  gpioDevice().close();
}

// The order in which port lines were switched, as (port, on) pairs.
std::vector<std::pair<int, bool>> lineSwitches(RecordingPlatform& board) {
  std::vector<std::pair<int, bool>> out;
  for (const IoctlCall& c : board.allCalls()) {
    if (c.request != GPIO_IOC_LINES_ON && c.request != GPIO_IOC_LINES_OFF) continue;
    for (int line = 0; line < 32; line++) {
      if (c.words[0] == (1u << line)) out.emplace_back(line, c.request == GPIO_IOC_LINES_ON);
    }
  }
  return out;
}

// A product without buttons: the task stays after its start-up and switches
// the ports on, group after group, when the USB server asks.
TEST(GpioStartup, PortsSwitchedOnInGroupsAfterPortsOn) {
  RecordingPlatform board;
  board.ledMask = 0xffffffff;
  MapSettings params;
  const char* power[8] = {"on", "on", "off", "fail", "on", "off", "on", "on"};
  for (int p = 0; p < 8; p++) params.put("tql_ppwr_" + std::to_string(p + 1), power[p]);
  GpioDevice& device = gpioDevice();
  device.setProduct({294, 1, 8, 0});
  ASSERT_EQ(device.open(), 1);
  ASSERT_GT((new GpioTask(&device))->start(0x8000), 0);
  ASSERT_TRUE(eventually([&] { return device.initDone(); }));
  EXPECT_EQ(device.buttonMask(), 0u);

  // The chase lit the first colour from the middle outwards.
  std::vector<uint32_t> lit;
  for (const IoctlCall& c : board.callsOf(GPIO_IOC_SET_LEDS)) {
    if (c.words[2] == 0 && c.words[1] != 0 && c.words[1] == (c.words[0] & 0xff00)) lit.push_back(c.words[1]);
  }
  ASSERT_GE(lit.size(), 8u);
  EXPECT_EQ(std::vector<uint32_t>(lit.begin(), lit.begin() + 8),
            (std::vector<uint32_t>{0x800, 0x1000, 0x400, 0x2000, 0x200, 0x4000, 0x100, 0x8000}));

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(countAliveTasks(), 1);
  EXPECT_TRUE(lineSwitches(board).empty());
  board.clearCalls();

  EXPECT_EQ(postToTasksNamed("GPio", staticTaskMessages[MSG_PORTS_ON]), 1);
  ASSERT_TRUE(eventually([&] { return lineSwitches(board).size() == 8; }));
  EXPECT_EQ(lineSwitches(board), (std::vector<std::pair<int, bool>>{
                                     {0, true}, {4, true}, {1, true}, {5, false},
                                     {2, false}, {6, true}, {3, false}, {7, true}}));
  EXPECT_EQ(board.lineMask(), 0xd3u);
  // A port whose power failed blinks its second colour.
  auto leds = board.callsOf(GPIO_IOC_SET_LEDS);
  ASSERT_EQ(leds.size(), 1u);
  EXPECT_EQ(leds[0].words, (std::vector<uint32_t>{0x80000, 1, 3, 1, 500}));

  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  device.setProduct({});
  device.close();
}

// PORTS_ON that arrives while the start-up still runs is kept and served.
TEST(GpioStartup, EarlyPortsOnIsServedAfterStartup) {
  RecordingPlatform board;
  MapSettings params;
  params.put("tql_ppwr_1", "on");
  params.put("tql_ppwr_2", "on");
  GpioDevice& device = gpioDevice();
  device.setProduct({300, 1, 2, 0});
  ASSERT_EQ(device.open(), 1);
  int id = (new GpioTask(&device))->start(0x8000);
  ASSERT_GT(id, 0);
  postToTask(id, staticTaskMessages[MSG_PORTS_ON]);
  ASSERT_TRUE(eventually([&] { return board.lineMask() == 0x3; }));
  EXPECT_TRUE(device.initDone());
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  device.setProduct({});
  device.close();
}

// The same start-up on the simulated board of a 4-port product: what the
// board shows in its state and log files, the ones the end-to-end tests read.
TEST(GpioStartup, SimulatedBoardShowsThePortsComingOnInGroupsAndTheDisplayCode) {
  char dirTemplate[] = "/tmp/gpio_board_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string root = dirTemplate;
  makeDirs(root + "/sim");
  {
    std::ofstream conf(root + "/sim/board.conf");
    conf << "led_mask=0x000f0f07\nboard_word=0x00000102\nbutton_mask=0x0\ninputs=0x3\n";
  }
  std::unique_ptr<Platform> board(sim::newSimulatedBoard(root));
  setPlatformForTest(board.get());
  resetTicksForTest();  // count from the board's own counter
  MapSettings params;
  for (int p = 1; p <= 4; p++) params.put("tql_ppwr_" + std::to_string(p), "on");
  GpioDevice& device = gpioDevice();
  device.setProduct({300, 2, 4, 0});
  ASSERT_EQ(device.open(), 1);
  int id = (new GpioTask(&device))->start(0x8000);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(eventually([&] { return device.initDone(); }));
  std::string state = readFile(root + "/sim/gpio.state");
  EXPECT_NE(state.find("lines=0x00000000\n"), std::string::npos) << state;

  // Every port line came on in its own group, each group 50 ticks after the
  // one before. The board writes its state before its log line.
  auto portsSwitchedOn = [&] {
    std::istringstream log(readFile(root + "/sim/gpio.log"));
    std::string line;
    std::vector<std::pair<long, std::string>> ons;
    while (std::getline(log, line)) {
      std::istringstream words(line);
      long tick;
      std::string what, how, mask;
      words >> tick >> what >> how >> mask;
      if (what == "lines" && how == "on") ons.emplace_back(tick, mask);
    }
    return ons;
  };
  postToTask(id, staticTaskMessages[MSG_PORTS_ON]);
  ASSERT_TRUE(eventually([&] { return portsSwitchedOn().size() == 4; }));
  EXPECT_NE(readFile(root + "/sim/gpio.state").find("lines=0x0000000f\n"), std::string::npos);
  std::vector<std::pair<long, std::string>> ons = portsSwitchedOn();
  ASSERT_EQ(ons.size(), 4u);
  const char* masks[4] = {"0x00000001", "0x00000002", "0x00000004", "0x00000008"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(ons[i].second, masks[i]);
    if (i > 0) {
      EXPECT_GE(ons[i].first - ons[i - 1].first, 49) << i;
    }
  }

  // A display code reaches the board as the two characters with their points.
  DisplayRecord code = displayRecord('E', '1', 0x24, 0x2);
  EXPECT_EQ(device.showDisplay(&code), 1);
  state = readFile(root + "/sim/gpio.state");
  EXPECT_NE(state.find("display=E1.\n"), std::string::npos) << state;
  EXPECT_NE(state.find("display_record=0x452e3100 0x0000000b 0x0000000f 0x00000001 0x000000c8\n"),
            std::string::npos)
      << state;

  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  device.setProduct({});
  device.close();
  setPlatformForTest(nullptr);
  resetTicksForTest();
  EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
}

TEST(GpioButtons, EventsAreCountedInTheBytesReadOnly) {
  struct Case {
    std::string bytes;
    int shortPresses, longPresses;
  } cases[] = {
      {"0", 1, 0},
      {"1", 0, 1},
      {std::string("01\0junk1", 9), 1, 1},  // up to the NUL only
      {std::string(32, '0'), 32, 0},          // no NUL at all: the 32 bytes
      {"x0y0", 2, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    ButtonEvents events = parseButtonEvents(c.bytes);
    EXPECT_EQ(events.shortPresses, c.shortPresses) << c.bytes.size();
    EXPECT_EQ(events.longPresses, c.longPresses) << c.bytes.size();
  }
}

// Short presses on a task that is not started (its handler is called
// directly), over a pipe standing in for a button device.
TEST(GpioButtons, ShortPressesAreCountedAndADeadButtonLeavesTheSet) {
  RecordingPlatform board;
  MapSettings params;
  GpioDevice& device = gpioDevice();
  device.setProduct({300, 1, 4, 0});
  ASSERT_EQ(device.open(), 1);
  std::vector<int> counted;
  bool reset = false;
  updateButtonHooks([&](ButtonHooks& h) {
    h.countCharacters = [&](int n) { counted.push_back(n); };
    h.resetParams = [&] { reset = true; };
  });
  auto* task = new GpioTask(&device);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(task->watchButton(2, fds[0]), 1);
  std::string bytes(32, '0');
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), 32);
  ASSERT_EQ(write(fds[1], "0", 1), 1);
  // One read takes at most 32 bytes.
  EXPECT_EQ(task->onButtonEvent(fds[0]), 32);
  EXPECT_EQ(task->onButtonEvent(fds[0]), 1);
  EXPECT_EQ(task->shortPresses(2), 33);
  EXPECT_EQ(task->longPresses(2), 0);
  EXPECT_EQ(counted, (std::vector<int>{32, 1}));
  EXPECT_FALSE(reset);
  EXPECT_TRUE(board.callsOf(GPIO_IOC_SET_LEDS).empty());

  // The writer goes: the button reads its end, leaves the set and is closed.
  close(fds[1]);
  EXPECT_EQ(task->pollEvents(1000), -1);
  EXPECT_EQ(task->buttonFd(2), -1);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(task->pollEvents(0), 0);  // nothing is left to wake the loop

  updateButtonHooks([](ButtonHooks& h) { h = ButtonHooks{}; });
  delete task;
  device.setProduct({});
  device.close();
}

std::atomic<int> buttonTestSigterms{0};
void countButtonTestSigterm(int) { buttonTestSigterms++; }

// A long press on the running task: a beep, every port LED blinking, the
// factory reset and a cold restart through the ShutDown task; product 278
// keeps its shutdown type.
TEST(GpioButtons, LongPressResetsTheParametersAndRestarts) {
  struct sigaction sa, previous;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = countButtonTestSigterm;
  sigaction(SIGTERM, &sa, &previous);
  for (uint32_t product : {300u, 278u}) {
    SCOPED_TRACE(product);
    resetShutDownOnceForTest();
    RecordingPlatform board;
    board.ledMask = 0xffffffff;
    MapSettings params;
    GpioDevice& device = gpioDevice();
    device.setProduct({product, 1, 4, 0});
    ASSERT_EQ(device.open(), 1);
    std::atomic<int> resets{0};
    updateButtonHooks([&](ButtonHooks& h) {
      h.countCharacters = nullptr;
      h.resetParams = [&] { resets++; };
    });
    shutdownType = SHUTDOWN_NORMAL;
    int requests = shutdownRequests.load();
    auto* task = new GpioTask(&device);
    ASSERT_GT(task->start(0x8000), 0);
    ASSERT_TRUE(eventually([&] { return device.initDone(); }));
    board.clearCalls();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(task->watchButton(0, fds[0]), 1);
    ASSERT_EQ(write(fds[1], "1", 1), 1);
    ASSERT_TRUE(eventually([&] { return resets.load() == 1; }));
    EXPECT_EQ(shutdownType.load(), product == 278 ? SHUTDOWN_NORMAL : SHUTDOWN_COLD_RESTART);
    // The ShutDown task ends every task, this one included, once its second
    // has passed on the board's counter.
    ASSERT_TRUE(eventually([&] {
      board.ticks += 10;
      return countAliveTasks() == 0;
    }));
    EXPECT_EQ(shutdownRequests.load(), requests + 1);
    EXPECT_GE(board.callsOf(GPIO_IOC_SET_LEDS).size(), 4u);
    close(fds[1]);
    updateButtonHooks([](ButtonHooks& h) { h = ButtonHooks{}; });
    device.setProduct({});
    device.close();
  }
  shutdownType = SHUTDOWN_NORMAL;
  sigaction(SIGTERM, &previous, nullptr);
}

}  // namespace
}  // namespace zeq
