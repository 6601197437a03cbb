#include "usbserver/usb_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/catalogue.h"
#include "params/ptable.h"
#include "usbserver/port_power.h"

namespace zeq {
namespace {

// A port an administrator switches off, or that is marked failed, must not
// come back on when a re-power timer scheduled before runs out.
TEST(UsbWiring, PortSetOffByACommitDropsItsPendingRepower) {
  std::vector<std::string> switches;
  PortPowerHooks hooks;
  hooks.setLine = [&](int line, bool on) {
    switches.push_back(std::to_string(line) + (on ? " on" : " off"));
    return 1;
  };
  hooks.now = [] { return uint64_t(1000); };
  setPortPowerHooksForTest(hooks);
  ParamTable table(makeCatalogueParams());
  wireUsbIntoCommits(table.commitEffects());
  Param* power = table.findParam("tql_ppwr_2");
  ASSERT_NE(power, nullptr);

  struct Case {
    const char* value;
    bool kept;
  } cases[] = {{"off", false}, {"on", true}, {"fail", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The value before must differ, or the commit finds no change.
    power->set(c.kept ? "off" : "on");
    table.commitParams();
    schedulePortRepower(1, 100);
    ASSERT_EQ(portRepowerTime(1), 1100u);
    power->set(c.value);
    table.commitParams();
    EXPECT_EQ(portRepowerTime(1), c.kept ? 1100u : 0u);
    // Another port's pending time is never touched.
    schedulePortRepower(0, 50);
    power->set(c.kept ? "off" : "on");
    table.commitParams();
    EXPECT_EQ(portRepowerTime(0), 1050u);
    cancelPortRepower(0);
  }
  power->set("on");
  table.commitParams();
  setPortPowerHooksForTest(PortPowerHooks());
}

}  // namespace
}  // namespace zeq
