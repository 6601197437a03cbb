#include "usbserver/usb_server_face.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>

#include "core/event_codes.h"
#include "core/support_for_test.h"
#include "core/task.h"
#include "params/catalogue.h"
#include "params/ptable.h"
#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"
#include "usbserver/port_power.h"
#include "usbserver/simulated_usb_for_test.h"
#include "usbserver/urb.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usb_wiring.h"

namespace zeq {
namespace {

std::string fixtureSpecs() {
  return R"({"widget": {"idVendor": "0x1234", "idProduct": "0x5678", "manufacturer": "Acme",
                        "product": "Widget", "serial": "SN0001",
                        "configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": [
                          {"address": "0x81", "type": "bulk"}, {"address": "0x02", "type": "bulk"}]}]}]}})";
}

// A client task in miniature: owns one device through a handler without a
// connection and serves the work other threads hand it, unless |deaf|.
class OwnerTask : public Task {
 public:
  OwnerTask(int index, std::atomic<bool>* owns, bool deaf)
      : Task("UsbSrvdPrcs"), index_(index), owns_(owns), deaf_(deaf) {
    memset(&handler_, 0, sizeof handler_);
  }
  void run() override {
    usbDevices[index_].open(O_RDWR);
    takeDeviceOwnership(index_, &handler_, nullptr);
    owns_->store(true);
    for (;;) {
      wait(1);
      if (!deaf_) serveReleaseRequests();
    }
  }

 private:
  int index_;
  std::atomic<bool>* owns_;
  bool deaf_;
  EpollHandler handler_;
};

class UsbServerFaceTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }

  int plugWidget(int port) {
    plug("widget", port);
    std::vector<UsbDevice*> records = present();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? -1 : records[0]->index();
  }

  // Starts an owner of |index|; its id once it owns the device.
  int own(int index, bool deaf = false) {
    std::atomic<bool> owns{false};
    int id = (new OwnerTask(index, &owns, deaf))->start(0x10000);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(eventually([&] { return owns.load(); }));
    return id;
  }

  void endOwner(int id) { postToTask(id, staticTaskMessages[MSG_EXIT]); }
};

TEST_F(UsbServerFaceTest, SnapshotsShowWhatTheRecordsHold) {
  EXPECT_TRUE(usbDeviceSnapshots().empty());
  const int index = plugWidget(2);
  ASSERT_GE(index, 0);

  std::vector<UsbDeviceSnapshot> devices = usbDeviceSnapshots();
  ASSERT_EQ(devices.size(), 1u);
  const UsbDeviceSnapshot& d = devices[0];
  EXPECT_EQ(d.index, index);
  EXPECT_EQ(d.state, USB_AVAILABLE);
  EXPECT_EQ(d.port, 2);
  EXPECT_EQ(d.vendorId, 0x1234);
  EXPECT_EQ(d.productId, 0x5678);
  EXPECT_EQ(d.manufacturer, "Acme");
  EXPECT_EQ(d.product, "Widget");
  EXPECT_EQ(d.serial, "SN0001");
  EXPECT_EQ(d.inEndpoints[2], 1);
  EXPECT_EQ(d.outEndpoints[2], 1);
  EXPECT_EQ(d.speedText, usbDevices[index].speedText());

  for (int bad : {-1, index + 1, kUsbDeviceTableSize}) EXPECT_FALSE(usbDeviceSnapshot(bad)) << bad;
  ASSERT_TRUE(usbDeviceSnapshot(index));
  EXPECT_EQ(usbDeviceSnapshot(index)->serial, "SN0001");

  std::vector<UsbPortSnapshot> ports = usbPortSnapshots();
  ASSERT_EQ(int(ports.size()), usbPortCount());
  for (const UsbPortSnapshot& p : ports) {
    EXPECT_EQ(p.devices, p.port == 2 ? 1 : 0) << p.port;
    EXPECT_EQ(p.devicesInUse, 0) << p.port;
  }
  EXPECT_TRUE(usbOwnerSnapshots().empty());
  // The power parameter shows as it stands, the off kinds told apart.
  Param* power = paramTable().findParam("tql_ppwr_", 9, 1);
  ASSERT_NE(power, nullptr);
  for (const char* setting : {"fail", "off", "on"}) {
    power->set(setting);
    EXPECT_EQ(usbPortSnapshots()[0].powerSetting, setting);
    EXPECT_EQ(usbPortSnapshots()[0].powerSettingOn, strcmp(setting, "on") == 0) << setting;
  }

  // A transfer in the record's list shows with what it still covers.
  UsbDevice& record = usbDevices[index];
  const uint8_t head[kUrbHeaderSize] = {uint8_t(index), 2, 0x81, WIRE_BULK};
  auto owned = std::make_unique<sUrb>(&record, index, UsbRequestHeader{0, UMSG_SUBMIT_URB, 77, 0}, head);
  owned->addSubUrb(0)->buffer_length = 0x10000;
  owned->addSubUrb(0)->buffer_length = 100;
  owned->completed = owned->next = 1;
  appendUrb(record, std::move(owned));
  std::vector<UsbTransferSnapshot> transfers = usbTransferSnapshots(index);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].id, 77u);
  EXPECT_EQ(transfers[0].endpoint, 0x81);
  EXPECT_EQ(transfers[0].subUrbs, 2);
  EXPECT_EQ(transfers[0].bytesLeft, 100);
  EXPECT_EQ(usbServerCounters().transfers, 1);
  EXPECT_TRUE(usbTransferSnapshots(-1).empty());
  {
    UsbDeviceLock lock(record, "test");
    record.urbList.clear();
  }

  // Owned: the owner shows, and the port counts it in use.
  int id = own(index);
  std::vector<UsbOwnerSnapshot> owners = usbOwnerSnapshots();
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0].index, index);
  EXPECT_EQ(owners[0].port, 2);
  EXPECT_EQ(owners[0].ownerTaskId, id);
  EXPECT_EQ(owners[0].address, "");  // no connection behind the handler
  EXPECT_FALSE(owners[0].overTls);
  // The owner's name is the device's owner parameter.
  Param* ownerParam = paramTable().findParam("usb_owner_", 10, uint32_t(index + 1));
  ASSERT_NE(ownerParam, nullptr);
  ownerParam->set("anna (10.0.0.9)");
  EXPECT_EQ(usbOwnerSnapshots()[0].user, "anna (10.0.0.9)");
  EXPECT_EQ(usbPortSnapshots()[1].devicesInUse, 1);
  EXPECT_EQ(releaseUsbDevice(index), UsbCommandResult::kDone);
  EXPECT_EQ(usbDevices[index].state, USB_AVAILABLE);
  EXPECT_TRUE(usbOwnerSnapshots().empty());
  endOwner(id);
}

// The port table shows each device's verdict of its port's ID filter.
TEST_F(UsbServerFaceTest, DeviceSnapshotsCarryTheIdFilterVerdicts) {
  const int index = plugWidget(2);
  ASSERT_GE(index, 0);
  std::vector<std::pair<std::string, std::string>> saved;
  auto set = [&saved](const std::string& name, const char* value) {
    Param* p = paramTable().findParam(name);
    ASSERT_NE(p, nullptr) << name;
    saved.emplace_back(name, p->text());
    p->set(value);
  };
  const std::string slot = std::to_string(index + 1);
  set("usb_vendid_" + slot, "1234");
  set("usb_prodid_" + slot, "5678");
  struct Case {
    const char* mode;
    const char* list;
    bool passes, listed;
  } cases[] = {
      {"---", "", true, false},
      {"key", "1234:5678", true, true},  // listed, but the key alone decides
      {"ids", "0529:0001", false, false},
      {"ids", "0529:0001 1234:5678", true, true},
      {"keyids", "1234:5678", true, true},
      {"keyids", "", false, false},
  };
  for (const Case& c : cases) {
    set("tql_accctrl_2", c.mode);
    set("tql_vendprodIDs_2", c.list);
    std::optional<UsbDeviceSnapshot> d = usbDeviceSnapshot(index);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->idFilterPasses, c.passes) << c.mode << " " << c.list;
    EXPECT_EQ(d->idListed, c.listed) << c.mode << " " << c.list;
  }
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) paramTable().findParam(it->first)->set(it->second.c_str());
}

// Commands are carried out by the owner's thread and answered after it;
// without an owner they act at once or have nothing to do.
TEST_F(UsbServerFaceTest, CommandsGoToTheOwner) {
  const int index = plugWidget(3);
  ASSERT_GE(index, 0);
  EXPECT_EQ(releaseUsbDevice(-1), UsbCommandResult::kInvalid);
  EXPECT_EQ(releaseUsbDevice(index + 1), UsbCommandResult::kInvalid);
  EXPECT_EQ(releaseUsbDevice(index), UsbCommandResult::kNothingToDo);
  for (int bad : {0, usbPortCount() + 1}) {
    EXPECT_EQ(powerCycleUsbPort(bad), UsbCommandResult::kInvalid);
    EXPECT_EQ(deactivateUsbPort(bad), UsbCommandResult::kInvalid);
  }
  EXPECT_EQ(deactivateUsbPort(1), UsbCommandResult::kNothingToDo);

  // Release: the owner's thread lets the device go, reporting the release.
  int id = own(index);
  auto released = [&] {
    size_t n = 0;
    for (const Event& e : events_) n += e.event == NOTIFY_USB_DISCONNECTED;
    return n;
  };
  const size_t before = released();
  EXPECT_EQ(releaseUsbDevice(index), UsbCommandResult::kDone);
  EXPECT_EQ(usbDevices[index].state, USB_AVAILABLE);
  EXPECT_EQ(deviceOwnerTaskId(index), -1);
  EXPECT_EQ(released(), before + 1) << "the release is reported";
  endOwner(id);

  // Power cycle of a port with a device in use: the owner lets it go and
  // the port's re-power is scheduled.
  id = own(index);
  EXPECT_EQ(powerCycleUsbPort(3), UsbCommandResult::kDone);
  EXPECT_NE(usbDevices[index].state, USB_IN_USE);
  EXPECT_GT(portRepowerTime(2), 0u);
  cancelPortRepower(2);
  endOwner(id);
}

// An owner whose thread does not take the request up keeps its device: the
// command is withdrawn and says so, and nothing of the record changed.
TEST_F(UsbServerFaceTest, AnOwnerThatDoesNotAnswerKeepsItsDevice) {
  const int index = plugWidget(2);
  ASSERT_GE(index, 0);
  const int id = own(index, true);
  EXPECT_EQ(releaseUsbDevice(index), UsbCommandResult::kBusy);
  EXPECT_EQ(usbDevices[index].state, USB_IN_USE);
  EXPECT_EQ(deviceOwnerTaskId(index), id);
  // The port is switched off all the same: the device goes as on an unplug.
  EXPECT_EQ(powerCycleUsbPort(2), UsbCommandResult::kBusy);
  EXPECT_GT(portRepowerTime(1), 0u);
  cancelPortRepower(1);
  endOwner(id);
  // The ended owner skipped its clean-up: the next request puts the record right.
  EXPECT_TRUE(eventually([&] { return releaseUsbDevice(index) != UsbCommandResult::kBusy; }));
  EXPECT_EQ(usbDevices[index].state, USB_AVAILABLE);
}

TEST_F(UsbServerFaceTest, DeactivatingAPortEndsItsUse) {
  const int index = plugWidget(1);
  ASSERT_GE(index, 0);
  int id = own(index);
  EXPECT_EQ(deactivateUsbPort(1), UsbCommandResult::kDone);
  EXPECT_EQ(usbDevices[index].resetPending, 1);
  endOwner(id);
  // Nobody uses the port's device any more: only its reset is pending.
  {
    UsbDeviceLock lock(usbDevices[index], "test");
    usbDevices[index].owner = nullptr;
    usbDevices[index].state = USB_AVAILABLE;
  }
  EXPECT_EQ(powerCycleUsbPort(1), UsbCommandResult::kDone);
  EXPECT_GT(portRepowerTime(0), 0u);
  cancelPortRepower(0);
}

// A port switched off by a commit ends its devices' use before its line
// goes off, as a disconnect does; the power limit's "fail" leaves the use
// to the limit's own notice.
TEST_F(UsbServerFaceTest, APortSwitchedOffByACommitEndsItsUse) {
  const int index = plugWidget(2);
  ASSERT_GE(index, 0);
  ParamTable table(makeCatalogueParams());
  wireUsbIntoCommits(table.commitEffects());
  Param* power = table.findParam("tql_ppwr_2");
  ASSERT_NE(power, nullptr);
  int id = own(index);
  power->set("fail");
  table.commitParams();
  EXPECT_EQ(usbDevices[index].resetPending, 0);
  power->set("off");
  table.commitParams();
  EXPECT_EQ(usbDevices[index].resetPending, 1);
  endOwner(id);
}

}  // namespace
}  // namespace zeq
