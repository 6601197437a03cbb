#include "usbserver/port_power.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zeq {
namespace {

class PortPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortPowerHooks h;
    h.setLine = [this](int line, bool on) {
      switches_.push_back(std::to_string(line) + (on ? " on" : " off"));
      return 1;
    };
    h.powerSettingOn = [this](int index) { return refused_.count(index) == 0; };
    h.now = [this] { return now_; };
    setPortPowerHooksForTest(h);
  }
  void TearDown() override { setPortPowerHooksForTest(PortPowerHooks()); }

  uint64_t now_ = 5000;
  std::set<int> refused_;
  std::vector<std::string> switches_;
};

TEST_F(PortPowerTest, PortComesBackWhenItsTimeHasCome) {
  schedulePortRepower(2, 250);  // port 3
  EXPECT_EQ(switches_, std::vector<std::string>{"2 off"});
  EXPECT_EQ(portRepowerTime(2), 5250u);
  now_ = 5249;
  runPortRepowerTimers();
  EXPECT_EQ(switches_.size(), 1u);
  now_ = 5250;
  runPortRepowerTimers();
  EXPECT_EQ(switches_, (std::vector<std::string>{"2 off", "2 on"}));
  EXPECT_EQ(portRepowerTime(2), 0u);
  now_ = 9000;
  runPortRepowerTimers();
  EXPECT_EQ(switches_.size(), 2u) << "a time fires once";
}

TEST_F(PortPowerTest, LaterCallReplacesTheTime) {
  schedulePortRepower(0, 100);
  now_ = 5050;
  schedulePortRepower(0, 100);
  now_ = 5100;
  runPortRepowerTimers();
  EXPECT_EQ(switches_, (std::vector<std::string>{"0 off", "0 off"}));
  now_ = 5150;
  runPortRepowerTimers();
  EXPECT_EQ(switches_.back(), "0 on");
}

TEST_F(PortPowerTest, PortsNotSetOnStayOffAndCancelDropsTheTime) {
  refused_ = {4};
  schedulePortRepower(4, 10);
  schedulePortRepower(5, 10);
  cancelPortRepower(5);
  now_ = 6000;
  runPortRepowerTimers();
  EXPECT_EQ(switches_, (std::vector<std::string>{"4 off", "5 off"}));
  EXPECT_EQ(portRepowerTime(4), 0u) << "the timer of a refused port is cleared";
}

TEST_F(PortPowerTest, IndexesOutsideThePortsAreIgnored) {
  for (int index : {-1, 20, 31}) schedulePortRepower(index, 10);
  EXPECT_TRUE(switches_.empty());
  EXPECT_EQ(portRepowerTime(20), 0u);
}

}  // namespace
}  // namespace zeq
