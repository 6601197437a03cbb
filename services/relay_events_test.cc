#include "services/relay_events.h"

#include <map>
#include <string>
#include <vector>

#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

std::vector<int> switched;  // 1 on, 0 off, in order
void recordSwitch(bool on) { switched.push_back(on ? 1 : 0); }

struct RelayCase {
  const char* name;
  std::map<std::string, std::string> params;
  std::vector<uint32_t> codes;
  std::vector<uint32_t> results;  // signalRelayEvent per code
  uint32_t finalEves;
  std::vector<int> switches;
};

TEST(RelayEvents, SwitchingPerModeAndParameters) {
  const std::string relay = std::to_string(0x400000);
  const RelayCase cases[] = {
      {"fixed relay", {{"relay_ctrl", "fix"}, {"relay_eve_net", "netoff"}}, {2, 4}, {0, 0}, 0, {}},
      {"no relay feature", {{"sw_features", "0"}, {"relay_ctrl", "eve"}, {"relay_eve_net", "netoff"}},
       {2}, {0}, 0, {}},
      {"event mode fires once",
       {{"relay_ctrl", "eve"}, {"relay_eve_net", "netoff"}},
       {2, 2, 4},
       {2, 2, 2},
       2,
       {1}},
      {"event mode never switches off",
       {{"relay_ctrl", "eve"}, {"relay_eve_net", "neton"}, {"relay_eve_sd", "sdout"}},
       {2, 4, 0x200, 0x100},
       {0, 4, 0x204, 0x204},
       0x204,
       {1, 1}},
      {"event mode, USB port 2 and any",
       {{"relay_ctrl", "eve"}, {"relay_eve_ucon", "2"}, {"relay_eve_udea", "any"}},
       {0x1000, 0x10000, 0x8000, 0x80000},
       {0, 0x10000, 0x18000, 0x98000},
       0x98000,
       {1, 1, 1}},
      {"event mode, power supplies and restart",
       {{"relay_ctrl", "eve"}, {"relay_eve_1pwr", "pwroff"}, {"relay_eve_2pwr", "pwron"},
        {"relay_eve_start", "warm"}},
       {0x10, 0x40, 0x20, 0x80, 1},
       {0, 0x40, 0x60, 0x60, 0x61},
       0x61,
       {1, 1, 1}},
      {"status mode: link up after link down",
       {{"relay_ctrl", "stat"}, {"relay_stat_net", "netoff"}},
       {2, 4, 2},
       {2, 4, 2},
       2,
       {1, 0, 1}},
      {"status mode: USB connected and disconnected on port 1",
       {{"relay_ctrl", "stat"}, {"relay_stat_ucon", "1"}, {"relay_stat_udis", "off"}},
       {0x1000, 0x2000, 0x1000, 0x10000},
       {0x1000, 0x2000, 0x1000, 0x1000},
       0x1000,
       {1, 0, 1}},
      {"status mode: opposites on port 2",
       {{"relay_ctrl", "stat"}, {"relay_stat_uact", "any"}},
       {0x40000, 0x80000, 0x40000},
       {0x40000, 0x80000, 0x40000},
       0x40000,
       {1, 0, 1}},
      {"status mode ignores other codes",
       {{"relay_ctrl", "stat"}, {"relay_stat_net", "netoff"}},
       {1, 0x100, 0x40},
       {0, 0, 0},
       0,
       {}},
      {"status mode: neither condition changes nothing",
       {{"relay_ctrl", "stat"}, {"relay_stat_net", "off"}},
       {2, 4},
       {0, 0},
       0,
       {}},
  };
  setRelaySwitchForTest(recordSwitch);
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    MapSettings s;
    s.put("sw_features", relay);
    s.put("relay_eves", "0");
    for (const auto& [name, value] : c.params) s.put(name, value);
    switched.clear();
    std::vector<uint32_t> results;
    for (uint32_t code : c.codes) results.push_back(signalRelayEvent(code));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(uint32_t(s.getInt("relay_eves", -1)), c.finalEves);
    EXPECT_EQ(switched, c.switches);
  }
  setRelaySwitchForTest(nullptr);
}

TEST(RelayEvents, TableAndCodeHelpers) {
  int rows = 0;
  while (relayEventTimes[rows].code != 0) rows++;
  EXPECT_EQ(rows, kRelayEventCodes);
  EXPECT_EQ(relayEventTimes[kRelayEventCodes].text, nullptr);
  EXPECT_EQ(relayUsbCode(RELAY_USB1_CONNECTED, 1), uint32_t(RELAY_USB1_CONNECTED));
  EXPECT_EQ(relayUsbCode(RELAY_USB1_CONNECTED, 2), uint32_t(RELAY_USB2_CONNECTED));
  EXPECT_EQ(relayUsbCode(RELAY_USB1_DEACTIVATED, 7), uint32_t(RELAY_USB2_DEACTIVATED));
  // Input bit 0 is supply 1.
  EXPECT_EQ(relayPowerCode(0, true), uint32_t(RELAY_POWER1_OFF));
  EXPECT_EQ(relayPowerCode(0, false), uint32_t(RELAY_POWER1_ON));
  EXPECT_EQ(relayPowerCode(1, true), uint32_t(RELAY_POWER2_OFF));
  EXPECT_EQ(relayPowerCode(1, false), uint32_t(RELAY_POWER2_ON));

  // A switching stamps its code's row.
  MapSettings s;
  s.put("sw_features", std::to_string(0x400000));
  s.put("relay_eves", "0");
  s.put("relay_ctrl", "eve");
  s.put("relay_eve_sd", "sderr");
  setRelaySwitchForTest(recordSwitch);
  for (RelayEventTime* row = relayEventTimes; row->code != 0; row++) row->time = 0;
  signalRelayEvent(RELAY_SD_ERROR);
  setRelaySwitchForTest(nullptr);
  for (RelayEventTime* row = relayEventTimes; row->code != 0; row++) {
    if (row->code == RELAY_SD_ERROR) {
      EXPECT_NE(row->time, 0u);
    } else {
      EXPECT_EQ(row->time, 0u) << row->text;
    }
  }
}

}  // namespace
}  // namespace zeq
