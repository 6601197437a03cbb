// The services' wiring: the USB server's event reports reach the event ring
// and the relay through the sinks the services install. (The whole list of
// the daemon's wiring is checked beside it, in daemon/.)
#include "services/services_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/event_ring.h"
#include "services/relay_events.h"
#include "usbserver/device_reports.h"
#include "usbserver/simulated_usb_for_test.h"

namespace zeq {
namespace {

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
    notifyInbox().setTaking(true);
    setRelaySwitchForTest(nullptr);
    set("sw_features", std::to_string(FEATURE_RELAY));
    set("relay_ctrl", "eve");
    set("relay_eves", "0");
    for (const char* name : {"relay_eve_ucon", "relay_eve_udis", "relay_eve_uact", "relay_eve_udea"}) {
      set(name, "any");
    }
  }
  void TearDown() override {
    notifyInbox().setTaking(false);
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
    EventRing& ring = notifyInbox().ring();
    for (int i = 0; i < ring.writeIndex(); i++) out.emplace_back(ring.slot(i).bit, ring.slot(i).value);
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
  const NotifyEvent attached = notifyInbox().ring().slot(0);
  EXPECT_STREQ(attached.text1, "Acme");
  EXPECT_STREQ(attached.text3, "SN1");
  // The owner text: without a client connection the slot keeps "Available".
  EXPECT_STREQ(notifyInbox().ring().slot(1).text4, "Available");
  // Event mode: each of the four port-1 codes fires the relay once.
  EXPECT_EQ(paramTable().findParam("relay_eves")->getInt(),
            int(RELAY_USB1_CONNECTED | RELAY_USB1_ACTIVATED | RELAY_USB1_DEACTIVATED |
                RELAY_USB1_DISCONNECTED));
  EXPECT_EQ(switches, (std::vector<bool>{true, true, true, true}));
}

}  // namespace
}  // namespace zeq
