#include "core/heat_control.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_codes.h"
#include "core/logger.h"
#include "core/monitor_log.h"
#include "core/paths.h"

namespace zeq {
namespace {

const char* const kRow295[kHeatSensors] = {
    "/sys/class/hwmon/hwmon3/temp1_input", nullptr, nullptr,
    "/sys/class/hwmon/hwmon0/temp1_input", "/sys/class/hwmon/hwmon1/temp1_input",
    "/sys/class/hwmon/hwmon2/temp1_input"};
const char* const kRowPhy[kHeatSensors] = {
    nullptr, "/sys/class/net/eth0/phydev/zeq_gpy211_temp", nullptr,
    "/sys/class/hwmon/hwmon0/temp1_input", nullptr, nullptr};

class HeatControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-heat-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setApplianceRootForTest(root_);
    HeatEffects effects;
    effects.display = [this](const char* code, int flags) {
      calls.push_back("display " + std::string(code) + " " + std::to_string(flags));
    };
    effects.recordEvent = [this](uint32_t event, int value, const char* text) {
      calls.push_back("record " + std::to_string(event) + " " + std::to_string(value) + " " + text);
      return recordOk;
    };
    effects.postNotify = [this](uint32_t event, int value) {
      calls.push_back("notify " + std::to_string(event) + " " + std::to_string(value));
    };
    effects.setFan = [this](int on) { calls.push_back("fan " + std::to_string(on)); };
    control.setEffects(effects);
  }
  void TearDown() override {
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void sensor(const char* fixed, int raw) {
    std::string path = boardPath(fixed);
    makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream(path) << raw << "\n";
  }
  std::vector<std::string> round() {
    calls.clear();
    control.run();
    return calls;
  }

  std::string root_;
  HeatControl control;
  std::vector<std::string> calls;
  bool recordOk = true;
};

TEST_F(HeatControlTest, OverheatingStartsAboveAndEndsBelowTheLimit) {
  control.setSensors(kRowPhy, false);
  const std::string ev = std::to_string(NOTIFY_OVERHEAT);
  const struct {
    int phy;  // sensor 1, whole degrees, limit 100
    std::vector<std::string> expected;
  } steps[] = {
      {99, {}},
      {100, {}},  // exactly at the limit: nothing
      {101,
       {"display E6 36", "record " + ev + " 1 Device warning overheating 101°C limit:100°C",
        "notify " + ev + " -1"}},
      {120, {}},  // still overheated: no repeat
      {100, {}},  // at the limit: not yet cooled down
      {99,
       {"display E6 8", "record " + ev + " 1 Device cool down, now 99°C limit:100°C",
        "notify " + ev + " -1"}},
      {99, {}},
  };
  for (const auto& s : steps) {
    sensor(kRowPhy[1], s.phy);
    EXPECT_EQ(round(), s.expected) << s.phy;
  }
}

TEST_F(HeatControlTest, MillidegreesAreRoundedAndMissingSensorsSkipped) {
  control.setSensors(kRowPhy, false);
  sensor(kRowPhy[3], 70499);  // 70 degrees: at the limit
  EXPECT_TRUE(round().empty());
  EXPECT_EQ(control.lastValue(3), 70);
  EXPECT_EQ(control.lastValue(1), -1);  // PHY file missing
  sensor(kRowPhy[3], 70500);            // 71 degrees
  std::vector<std::string> out = round();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], "record " + std::to_string(NOTIFY_OVERHEAT) +
                        " 3 Device warning overheating 71°C limit:70°C");
  EXPECT_TRUE(control.overheated(3));
}

TEST_F(HeatControlTest, NoNotifyWhenTheEventWasNotRecorded) {
  control.setSensors(kRowPhy, false);
  recordOk = false;
  sensor(kRowPhy[1], 105);
  std::vector<std::string> out = round();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "display E6 36");
}

TEST_F(HeatControlTest, NoRowNoHeatControl) {
  control.setSensors(nullptr, true);
  sensor("/sys/class/hwmon/hwmon0/temp1_input", 200000);
  EXPECT_TRUE(round().empty());
}

TEST_F(HeatControlTest, ReportsGoToTheMonitorLogWhenErrorsAreWanted) {
  setLogDeviceName("DEV");
  monitorLog().resetForTest();
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  control.setSensors(kRowPhy, false);
  setLogFilter([](unsigned categories) { return (categories & ERR) != 0; });
  sensor(kRowPhy[1], 101);
  round();
  setLogFilter(nullptr);
  std::ifstream in(monitorFilePath(0));
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("| ERR     | Heat control: Device warning overheating 101°C limit:100°C\r"),
            std::string::npos)
      << line;
  monitorLog().resetForTest();
}

// Product 295: on at limit - 9, off once every sensor is below limit - 14.
TEST_F(HeatControlTest, FanHysteresis) {
  control.setSensors(kRow295, true);
  const struct {
    int s0, s3, s4;  // degrees; limits 115, 70, 70
    std::vector<std::string> expected;
    bool fanOn;
  } steps[] = {
      {100, 60, 50, {}, false},            // 60 is limit - 10: stays off
      {100, 60, 61, {"fan 1"}, true},      // another sensor reaches limit - 9
      {100, 57, 57, {}, true},             // limit - 13: stays on
      {101, 55, 55, {}, true},             // sensor 0 at 115 - 14
      {100, 55, 55, {"fan 0"}, false},     // every sensor below limit - 14
      {106, 40, 40, {"fan 1"}, true},      // 115 - 9
  };
  for (const auto& s : steps) {
    sensor(kRow295[0], s.s0 * 1000);
    sensor(kRow295[3], s.s3 * 1000);
    sensor(kRow295[4], s.s4 * 1000);
    EXPECT_EQ(round(), s.expected) << s.s0 << "/" << s.s3 << "/" << s.s4;
    EXPECT_EQ(control.fanOn(), s.fanOn);
  }
}

}  // namespace
}  // namespace zeq
