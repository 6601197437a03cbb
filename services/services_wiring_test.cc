// The daemon's wiring: every sink and hook start-up must install, and the
// USB server's event reports reaching the event ring and the relay through
// the sinks the services install.
#include "services/services_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_wiring.h"
#include "core/heat_control.h"
#include "core/monitor_log.h"
#include "core/sys_monitor.h"
#include "core/timer_task.h"
#include "params/commit_effects.h"
#include "params/params_wiring.h"
#include "services/event_ring.h"
#include "services/relay_events.h"
#include "usbserver/device_reports.h"
#include "usbserver/simulated_usb_for_test.h"
#include "usbserver/usb_wiring.h"

namespace zeq {
namespace {

// Records the rows as the commit would hold them, in registration order.
class RowRecorder : public CommitEffectRegistry {
 public:
  void add(CommitEffectRow row) override { names.push_back(row.name); }
  int indexOf(const std::string& name) const {
    for (size_t i = 0; i < names.size(); i++) {
      if (names[i] == name) return int(i);
    }
    return -1;
  }
  std::vector<std::string> names;
};

// A producer whose sink is missing drops its events without a trace, and a
// commit without the row of its owner changes nothing: the list is checked
// here rather than found out on the appliance. Owners that are not part of
// the daemon yet (status display, SD card, WebDAV backup) are not
// listed.
TEST(DaemonWiring, EverySinkHookAndCommitRowIsInstalled) {
  RowRecorder rows;
  // The order of start-up.
  wireParamStore();
  wireCoreIntoCommits(rows);
  wireUsbIntoCommits(rows);
  size_t usbRowsEnd = rows.names.size();
  wireGpioIntoCommits(rows);
  wireServices();
  wireCore();
  wireNetworkIntoCommits(rows);
  wireUsbServer();
  wireDiscovery(rows);

  CommitHooks commit = commitHooks();
  UsbEventSinks usb = usbEventSinks();
  const HeatEffects& heat = heatControlState().effects();
  struct Hook {
    const char* name;
    bool installed;
  } hooks[] = {
      {"commit: saveParams", bool(commit.saveParams)},
      {"commit: recordEvent", bool(commit.recordEvent)},
      {"commit: postNotify", bool(commit.postNotify)},
      {"USB reports: recordEvent", bool(usb.recordEvent)},
      {"USB reports: postNotify", bool(usb.postNotify)},
      {"USB reports: signalRelayEvent", bool(usb.signalRelayEvent)},
      {"heat control: recordEvent", bool(heat.recordEvent)},
      {"heat control: postNotify", bool(heat.postNotify)},
      {"heat control: setFan", bool(heat.setFan)},
      {"system monitor: fan failure counter", fanFailureCounter() != nullptr},
      {"monitor log: main link probe", mainLinkProbe() != nullptr},
      {"timer task: port access watchdog", portAccessWatchdogJob() != nullptr},
      {"timer task: mDNS responder restart", responderRefreshJob() != nullptr},
  };
  for (const Hook& hook : hooks) EXPECT_TRUE(hook.installed) << hook.name << " is not installed";

  // One row of each owner's set stands for the set.
  for (const char* name : {"security", "syslogng", "tql_ppwr_", "rs485", "relay_ctrl", "fan_on", "ip_addr",
                           "ipv6", "ipvlan_", "bonjour_name"}) {
    EXPECT_GE(rows.indexOf(name), 0) << "no commit row for " << name;
  }
  // A port switched off must drop its pending re-power before its line
  // goes off, or the re-power switches it on again.
  int usbPower = rows.indexOf("tql_ppwr_");
  ASSERT_GE(usbPower, 0);
  EXPECT_LT(size_t(usbPower), usbRowsEnd) << "the USB ports' power row is not the first of its name";
}

std::string fixtureSpec() {
  return R"({"widget": {"idVendor": "0x1234", "idProduct": "0x5678", "manufacturer": "Acme",
    "product": "Widget", "serial": "SN1", "configs": [{"value": 1, "interfaces": [
    {"number": 0, "endpoints": [{"address": "0x81", "type": "bulk"}]}]}]}})";
}

class UsbEventWiringTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpec()); }

  void SetUp() override {
    SimulatedUsbTest::SetUp();
    // The daemon's sinks in place of the fixture's; the ring takes events as
    // while the notification task runs with a sink.
    wireServices();
    setEventSinkActive(true);
    setRelaySwitchForTest(nullptr);
    set("sw_features", std::to_string(FEATURE_RELAY));
    set("relay_ctrl", "eve");
    set("relay_eves", "0");
    for (const char* name : {"relay_eve_ucon", "relay_eve_udis", "relay_eve_uact", "relay_eve_udea"}) {
      set(name, "any");
    }
  }
  void TearDown() override {
    setEventSinkActive(false);
    setRelaySwitchForTest(nullptr);
    set("relay_ctrl", "fix");
    set("relay_eves", "0");
    SimulatedUsbTest::TearDown();
  }

  void set(const char* name, const std::string& value) {
    Param* p = paramTable().findParam(name);
    ASSERT_NE(p, nullptr) << name;
    p->set(value.c_str());
  }

  // The events in the ring, oldest first.
  std::vector<std::pair<uint32_t, int>> ringEvents() {
    std::vector<std::pair<uint32_t, int>> out;
    EventRing& ring = eventRing();
    pthread_mutex_lock(&ring.mutex);
    for (int i = 0; i < ring.writeIndex; i++) out.emplace_back(ring.slots[i].bit, ring.slots[i].value);
    pthread_mutex_unlock(&ring.mutex);
    return out;
  }
};

TEST_F(UsbEventWiringTest, PlugUseReleaseUnplugReachTheRingAndTheRelay) {
  std::vector<bool> switches;
  static std::vector<bool>* seen = &switches;
  setRelaySwitchForTest([](bool on) { seen->push_back(on); });

  ASSERT_EQ(plug("widget", 1).substr(0, 2), "ok");
  std::vector<UsbDevice*> records = present();
  ASSERT_EQ(records.size(), 1u);
  int index = records[0]->index();
  onDeviceConnectedToUser(index, "alice");
  onDeviceReleasedByUser(index);
  ASSERT_EQ(command("unplug widget"), "ok");

  using Events = std::vector<std::pair<uint32_t, int>>;
  EXPECT_EQ(ringEvents(), (Events{{NOTIFY_USB_ATTACHED, 1},
                                  {NOTIFY_USB_CONNECTED, 1},
                                  {NOTIFY_USB_DISCONNECTED, 1},
                                  {NOTIFY_USB_DETACHED, 1}}));
  EventRing& ring = eventRing();
  EXPECT_STREQ(ring.slots[0].text1, "Acme");
  EXPECT_STREQ(ring.slots[0].text3, "SN1");
  // The owner text: without a client connection the slot keeps "Available".
  EXPECT_STREQ(ring.slots[1].text4, "Available");
  // Event mode: each of the four port-1 codes fires the relay once.
  EXPECT_EQ(paramTable().findParam("relay_eves")->getInt(),
            int(RELAY_USB1_CONNECTED | RELAY_USB1_ACTIVATED | RELAY_USB1_DEACTIVATED |
                RELAY_USB1_DISCONNECTED));
  EXPECT_EQ(switches, (std::vector<bool>{true, true, true, true}));
}

}  // namespace
}  // namespace zeq
