// The attach and remove paths of the hotplug listener against the simulated
// usbfs: devices laid out by the fixture tool, plugged through the sim's
// control commands, their uevents handed to the listener as the kernel's
// datagrams. What the daemon asked of each device is checked in the sim's
// operation log.
#include "usbserver/device_table.h"
#include "usbserver/hotplug_task.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/gpio.h"
#include "core/paths.h"
#include "core/platform.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "sim/board.h"
#include "sim/test_root.h"
#include "sim/usbfs_sim.h"
#include "usbserver/device_reports.h"
#include "usbserver/port_power.h"
#include "usbserver/quirks.h"
#include "usbserver/simulated_usb_for_test.h"
#include "usbserver/usb_device.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

// One interface with a bulk pair; |extra| goes into the description.
std::string deviceSpec(const std::string& extra) {
  return "{" + extra + (extra.empty() ? "" : ", ") +
         R"("configs": [{"value": 1, "maxpower_ma": 100, "interfaces": [{"number": 0,
             "endpoints": [{"address": "0x81", "type": "bulk"},
                           {"address": "0x02", "type": "bulk"}]}]}]})";
}

std::string quirkRowName(size_t row) { return "row" + std::to_string(row); }

// Every device the tests plug, built once by the fixture tool.
std::string fixtureSpecs() {
  std::ostringstream s;
  s << "{";
  s << R"("named": )"
    << deviceSpec(R"("idVendor": "0x1234", "idProduct": "0x5678", "bcdDevice": "0x0213",
                     "manufacturer": "Acme", "product": "Widget", "serial": "SN0001")");
  s << R"(, "anonymous": )" << deviceSpec(R"("idVendor": "0x0fe1", "idProduct": "0x0002")");
  s << R"(, "maker-only": )"
    << deviceSpec(R"("idVendor": "0x0fe1", "idProduct": "0x0002", "manufacturer": "Own Maker")");
  s << R"(, "usb11": )"
    << deviceSpec(R"("idVendor": "0x1234", "idProduct": "0x1111", "bcdUSB": "0x0110",
                     "speed": "12", "manufacturer": "Old")");
  s << R"(, "hub": )" << deviceSpec(R"("idVendor": "0x1234", "idProduct": "0x0009", "class": [9, 0, 0])");
  s << R"(, "hub-ic": )" << deviceSpec(R"("idVendor": "0x0424", "idProduct": "0x2740")");
  s << R"(, "hid-class": )"
    << deviceSpec(R"("idVendor": "0x1234", "idProduct": "0x0003", "class": [3, 0, 0])");
  s << R"(, "hid-interface": {"idVendor": "0x1234", "idProduct": "0x0033", "configs": [
         {"value": 1, "interfaces": [{"number": 0, "class": 3, "endpoints": [
           {"address": "0x81", "type": "interrupt", "interval": 8}]}]}]})";
  // Malformed descriptor sets: none of these devices may be offered.
  const char* dev1 = "12 01 00 02 00 00 00 40 34 12 01 a0 00 01 00 00 00 01 ";
  s << R"(, "configs-33": {"configs": [], "raw_descriptors": ")"
    << "12 01 00 02 00 00 00 40 34 12 02 a0 00 01 00 00 00 21 09 02 09 00 00 01 00 80 32\"}";
  s << R"(, "total-8193": {"configs": [], "raw_descriptors": ")" << dev1
    << "09 02 01 20 00 01 00 80 32\"}";
  s << R"(, "total-8": {"configs": [], "raw_descriptors": ")" << dev1 << "09 02 08 00 00 01 00 80 32\"}";
  s << R"(, "truncated": {"configs": [], "raw_descriptors": ")" << dev1
    << "09 02 19 00 01 01 00 80 32 09 04 00\"}";
  s << R"(, "not-a-device": {"configs": [], "raw_descriptors": ")"
    << "12 02 00 02 00 00 00 40 34 12 03 a0 00 01 00 00 00 01 09 02 09 00 00 01 00 80 32\"}";
  s << R"(, "not-a-config": {"configs": [], "raw_descriptors": ")" << dev1
    << "09 03 09 00 00 01 00 80 32\"}";
  // An inner descriptor of length 0 ends the walk; the device stays usable.
  s << R"(, "zero-length": {"configs": [], "raw_descriptors": ")" << dev1
    << "09 02 12 00 01 01 00 80 32 00 04 00 00 00 00 00 00 00\"}";
  // One device per quirk row: two configurations, the second-numbered one
  // first, so that the configuration the record starts with shows the
  // quirk that forces 1.
  for (size_t row = 0; row < std::size(knownDeviceQuirks); row++) {
    const DeviceQuirk& q = knownDeviceQuirks[row];
    char ids[96];
    snprintf(ids, sizeof ids, R"("idVendor": "0x%04x", "idProduct": "0x%04x")", q.vendorId,
             q.productId == 0 ? 0x4242u : q.productId);
    s << ", \"" << quirkRowName(row) << "\": {" << ids << R"(, "manufacturer": "Q", "configs": [
         {"value": 2, "interfaces": [{"number": 0, "endpoints": [{"address": "0x81", "type": "bulk"}]}]},
         {"value": 1, "interfaces": [{"number": 0, "endpoints": [{"address": "0x82", "type": "bulk"}]}]}]})";
  }
  s << "}";
  return s.str();
}

class HotplugTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }
};

TEST_F(HotplugTest, PluggedDeviceFillsARecordAndIsReported) {
  std::string reply = plug("named", 2);
  int bus = 0, devnum = 0;
  ASSERT_EQ(sscanf(reply.c_str(), "ok %d %d", &bus, &devnum), 2) << reply;

  std::vector<UsbDevice*> records = present();
  ASSERT_EQ(records.size(), 1u);
  UsbDevice& d = *records[0];
  EXPECT_EQ(d.index(), 0);
  EXPECT_EQ(d.state, USB_AVAILABLE);
  EXPECT_EQ(d.port, 2);
  EXPECT_EQ(d.busNumber, bus);
  EXPECT_EQ(d.deviceNumber, devnum);
  EXPECT_EQ(d.major, 189);
  EXPECT_EQ(d.minor, devnum - 1);
  EXPECT_STREQ(d.manufacturer, "Acme");
  EXPECT_STREQ(d.product, "Widget");
  EXPECT_STREQ(d.serial, "SN0001");
  EXPECT_STREQ(d.sysfsName, "1-1.2");
  EXPECT_EQ(d.vendorId, 0x1234);
  EXPECT_EQ(d.productId, 0x5678);
  EXPECT_EQ(d.bcdDeviceHigh, 0x02);
  EXPECT_EQ(d.bcdDeviceLow, 0x13);
  EXPECT_EQ(d.speed, 3);
  EXPECT_EQ(d.versionMajor, 2);
  EXPECT_EQ(d.versionMinor, 0);
  EXPECT_EQ(d.maxPowerMa, 100);
  EXPECT_EQ(d.activeConfiguration, 1);
  EXPECT_EQ(d.level, 2);
  EXPECT_EQ(d.devpathHash, (1 << 4) ^ 2);
  EXPECT_EQ(d.interfaceCount, 1);
  EXPECT_EQ(d.inEndpoints[2], 1);
  EXPECT_EQ(d.outEndpoints[2], 1);
  EXPECT_EQ(d.fd, -1);  // the probe closed its descriptor

  // The node the daemon made: a character device of the sysfs numbers.
  char node[64];
  snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, devnum);
  struct stat st;
  ASSERT_EQ(stat((root_.path() + node).c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_EQ(st.st_rdev, makedev(189, unsigned(devnum - 1)));

  // The probe: opened read-write, the head of the language list (its first
  // id), the three strings, string 0xEE of a USB 2 device, closed.
  std::vector<std::string> ops = log("named");
  ASSERT_GE(ops.size(), 2u);
  EXPECT_NE(ops.front().find("OPEN rw -> 0"), std::string::npos) << ops.front();
  EXPECT_NE(ops.back().find("CLOSE -> 0"), std::string::npos) << ops.back();
  EXPECT_TRUE(logHas(ops, "CONTROL 0x80 0x06 0x0300 0x0000 4"));
  EXPECT_FALSE(logHas(ops, "CONTROL 0x80 0x06 0x0300 0x0000 255"));
  EXPECT_TRUE(logHas(ops, "CONTROL 0x80 0x06 0x0301 0x0409 255"));
  EXPECT_TRUE(logHas(ops, "CONTROL 0x80 0x06 0x0303 0x0409 255"));
  EXPECT_TRUE(logHas(ops, "CONTROL 0x80 0x06 0x03ee 0x0000 255"));

  // The report.
  EXPECT_EQ(slot("usb_manu_", 0), "Acme");
  EXPECT_EQ(slot("usb_prod_", 0), "Widget");
  EXPECT_EQ(slot("usb_sern_", 0), "SN0001");
  EXPECT_EQ(slot("usb_slot_", 0), "2");
  EXPECT_EQ(slot("usb_vendid_", 0), "1234");
  EXPECT_EQ(slot("usb_prodid_", 0), "5678");
  EXPECT_EQ(slot("usb_owner_", 0), "Available");
  EXPECT_EQ(portDeviceCount(1), 100);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].event, uint32_t(NOTIFY_USB_ATTACHED));
  EXPECT_EQ(events_[0].value, 2);
  EXPECT_EQ(events_[0].product, "Widget");
  EXPECT_EQ(notified_, std::vector<uint32_t>{NOTIFY_USB_ATTACHED});
  EXPECT_EQ(relays_, std::vector<uint32_t>{0x10000});  // not port 1

  // Unplugged: reported and emptied.
  EXPECT_EQ(command("unplug named"), "ok");
  EXPECT_TRUE(present().empty());
  EXPECT_EQ(slot("usb_manu_", 0), "-");
  EXPECT_EQ(slot("usb_owner_", 0), "-");
  EXPECT_EQ(slot("usb_slot_", 0), "0");
  EXPECT_EQ(portDeviceCount(1), 0);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].event, uint32_t(NOTIFY_USB_DETACHED));
  EXPECT_EQ(events_[1].manufacturer, "Acme");
  EXPECT_EQ(relays_, (std::vector<uint32_t>{0x10000, 0x20000}));
}

TEST_F(HotplugTest, MissingNamesComeFromTheIdList) {
  struct Case {
    const char* fixture;
    const char* manufacturer;
    const char* product;
  } cases[] = {
      {"anonymous", "Zeq Test Vendor", "Second Gadget"},
      // Only the empty text is filled.
      {"maker-only", "Own Maker", "Second Gadget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    plug(c.fixture, 1);
    std::vector<UsbDevice*> records = present();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]->manufacturer, c.manufacturer);
    EXPECT_STREQ(records[0]->product, c.product);
    EXPECT_STREQ(records[0]->serial, "");
    EXPECT_EQ(slot("usb_manu_", records[0]->index()), c.manufacturer);
    EXPECT_EQ(slot("usb_sern_", records[0]->index()), "?");
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().manufacturer, c.manufacturer);
    command(std::string("unplug ") + c.fixture);
    EXPECT_TRUE(present().empty());
  }
}

TEST_F(HotplugTest, DevicesThatAreNotOffered) {
  Param* hid = paramTable().findParam("tql_hid_2");
  ASSERT_NE(hid, nullptr);
  struct Case {
    const char* fixture;
    int port;
    bool hidOff;
    const char* why;
  } cases[] = {
      {"hub", 2, false, "a hub"},
      {"hub-ic", 2, false, "the hub controller 0424:2740"},
      {"named", 4, false, "port 4 of this product has no socket (devpath 1.4)"},
      {"hid-class", 2, true, "HID device class on a port without HID"},
      {"hid-interface", 2, true, "HID interface on a port without HID"},
      {"configs-33", 2, false, "33 configurations"},
      {"total-8193", 2, false, "configuration longer than 8192 bytes"},
      {"total-8", 2, false, "configuration shorter than its header"},
      {"truncated", 2, false, "descriptor file ends inside a configuration"},
      {"not-a-device", 2, false, "device descriptor of another type"},
      {"not-a-config", 2, false, "configuration descriptor of another type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    hid->set(c.hidOff ? "off" : "on");
    std::string reply = plug(c.fixture, c.port);
    ASSERT_EQ(reply.compare(0, 3, "ok "), 0) << reply;
    EXPECT_TRUE(present().empty());
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(relays_.empty());
    EXPECT_EQ(portDeviceCount(c.port - 1), 0);
    command(std::string("unplug ") + c.fixture);
    EXPECT_TRUE(events_.empty());  // no detach for a device never announced
  }
  // The same HID devices are offered where HID is allowed.
  hid->set("on");
  for (const char* fixture : {"hid-class", "hid-interface"}) {
    SCOPED_TRACE(fixture);
    plug(fixture, 2);
    EXPECT_EQ(present().size(), 1u);
    command(std::string("unplug ") + fixture);
    EXPECT_TRUE(present().empty());
  }
}

TEST_F(HotplugTest, ZeroLengthDescriptorEndsTheScanButKeepsTheDevice) {
  plug("zero-length", 1);
  std::vector<UsbDevice*> records = present();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->configurationCount, 1);
  EXPECT_EQ(records[0]->interfaceCount, 0);
}

TEST_F(HotplugTest, ProbeThatCannotOpenLeavesNoTraceAndReportsNothing) {
  sim_->command("plug named " + fixtures_->path() + "/named port=2");
  ASSERT_EQ(sim_->command("fault named open EIO once"), "ok");
  deliver();
  EXPECT_TRUE(present().empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(relays_.empty());
  EXPECT_TRUE(logHas(log("named"), "OPEN rw -> -EIO"));
}

TEST_F(HotplugTest, FullTableIgnoresFurtherDevices) {
  maxDevices = 1;
  plug("named", 1);
  plug("anonymous", 2);
  std::vector<UsbDevice*> records = present();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0]->product, "Widget");
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(portDeviceCount(1), 0);
  // Its removal matches no record and changes nothing.
  command("unplug anonymous");
  EXPECT_EQ(present().size(), 1u);
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(HotplugTest, RemovalOfADeviceInUseWaitsForItsOwner) {
  plug("named", 3);
  ASSERT_EQ(present().size(), 1u);
  UsbDevice& d = *present()[0];
  d.state = USB_IN_USE;  // as a client task holds it
  command("unplug named");
  // Reported at once, but the record stays with its owner until released.
  EXPECT_EQ(d.state, USB_IN_USE);
  EXPECT_EQ(d.gone, 1);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].event, uint32_t(NOTIFY_USB_DETACHED));
  EXPECT_EQ(d.finishRemoval(), 0);
  d.state = USB_AVAILABLE;
  EXPECT_EQ(d.finishRemoval(), 1);
  EXPECT_TRUE(present().empty());
}

// A remove empties the record of the device it names: should two records
// ever carry the same numbers (a bus's numbers come round while a device
// holds one), the remove of the one leaves the other in the table.
TEST_F(HotplugTest, ARemoveTakesTheRecordOfTheDeviceItNames) {
  const std::string named = fixtures_->path() + "/named";
  ASSERT_EQ(command("plug first " + named + " port=1").compare(0, 3, "ok "), 0);
  ASSERT_EQ(command("plug second " + named + " port=2").compare(0, 3, "ok "), 0);
  ASSERT_EQ(present().size(), 2u);
  UsbDevice* first = present()[0];
  UsbDevice* second = present()[1];
  ASSERT_EQ(first->port, 1);
  ASSERT_STRNE(first->sysfsName, second->sysfsName);
  // The first record as if its device had been given the second's number.
  first->busNumber = second->busNumber;
  first->deviceNumber = second->deviceNumber;
  first->major = second->major;
  first->minor = second->minor;
  command("unplug second");
  ASSERT_EQ(present().size(), 1u);
  EXPECT_EQ(present()[0], first);
  EXPECT_EQ(first->port, 1);
  EXPECT_GT(first->state.load(), USB_PROBING);
}

TEST_F(HotplugTest, PowerLineOffUnplugsAndOnReenumerates) {
  uint32_t lines = 0xffffffff;
  uint64_t now = 10000;
  bool port2Allowed = true;
  PortPowerHooks hooks;
  hooks.setLine = [&](int line, bool on) {
    lines = on ? lines | (1u << line) : lines & ~(1u << line);
    sim_->setPowerLines(lines);
    return 1;
  };
  hooks.now = [&] { return now; };
  hooks.powerSettingOn = [&](int index) { return index != 1 || port2Allowed; };
  setPortPowerHooksForTest(hooks);

  int bus = 0, first = 0;
  ASSERT_EQ(sscanf(plug("named", 2).c_str(), "ok %d %d", &bus, &first), 2);
  ASSERT_EQ(present().size(), 1u);

  // Another port's line changes nothing.
  schedulePortRepower(0, 100);
  deliver();
  ASSERT_EQ(present().size(), 1u);
  EXPECT_EQ(events_.size(), 1u);

  schedulePortRepower(1, 100);  // port 2
  deliver();
  EXPECT_TRUE(present().empty());
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].event, uint32_t(NOTIFY_USB_DETACHED));

  now += 99;
  runPortRepowerTimers();
  deliver();
  EXPECT_TRUE(present().empty());

  now += 1;
  runPortRepowerTimers();
  deliver();
  std::vector<UsbDevice*> records = present();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->port, 2);
  EXPECT_NE(records[0]->deviceNumber, first);  // enumerated anew
  EXPECT_EQ(events_.back().event, uint32_t(NOTIFY_USB_ATTACHED));

  // A port set off is not switched back on by its timer.
  port2Allowed = false;
  schedulePortRepower(1, 50);
  deliver();
  EXPECT_TRUE(present().empty());
  now += 1000;
  runPortRepowerTimers();
  deliver();
  EXPECT_TRUE(present().empty());
  EXPECT_EQ(portRepowerTime(1), 0u);
}

// The whole way on the simulated board: the GPIO device switches the port's
// power line (sim/gpio.state), the simulated usbfs sees the line change on
// its own thread and unplugs or plugs the device again.
TEST_F(HotplugTest, GpioPowerLineOffUnplugsAndOnReenumerates) {
  std::unique_ptr<Platform> board(sim::newSimulatedBoard(root_.path()));
  setPlatformForTest(board.get());
  GpioDevice& gpio = gpioDevice();
  gpio.setProduct({319, 2, 4, 0});
  ASSERT_EQ(gpio.open(), 1);
  for (int line = 0; line < 4; line++) gpio.setLine(line, true);
  ASSERT_TRUE(sim_->startControl());
  uint64_t now = 50000;
  PortPowerHooks hooks;  // the real GPIO line; only the clock is the test's
  hooks.now = [&] { return now; };
  hooks.powerSettingOn = [](int) { return true; };
  setPortPowerHooksForTest(hooks);
  auto lines = [&] { return uint32_t(strtoul(root_.state()["lines"].c_str(), nullptr, 16)); };
  auto await = [&](size_t records) {
    return eventually([&] {
      deliver();
      return present().size() == records;
    }, 10000);
  };

  int bus = 0, first = 0;
  ASSERT_EQ(sscanf(plug("named", 3).c_str(), "ok %d %d", &bus, &first), 2);
  ASSERT_TRUE(await(1));

  schedulePortRepower(2, 300);  // port 3
  EXPECT_EQ((lines() >> 2) & 1, 0u);
  EXPECT_TRUE(await(0));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].event, uint32_t(NOTIFY_USB_DETACHED));
  EXPECT_EQ(events_[1].value, 3);

  now += 300;
  runPortRepowerTimers();
  EXPECT_EQ((lines() >> 2) & 1, 1u);
  ASSERT_TRUE(await(1));
  EXPECT_EQ(present()[0]->port, 3);
  EXPECT_NE(present()[0]->deviceNumber, first);
  EXPECT_EQ(events_.back().event, uint32_t(NOTIFY_USB_ATTACHED));

  sim_->stopControl();
  gpio.close();
  gpio.setProduct({});
  setPlatformForTest(nullptr);
}

TEST_F(HotplugTest, BusDeauthorisationUnplugsAndReauthorisationReenumerates) {
  int bus = 0, first = 0;
  ASSERT_EQ(sscanf(plug("named", 2).c_str(), "ok %d %d", &bus, &first), 2);
  std::string auth = "sys/bus/usb/drivers/usb/usb1/authorized";
  root_.write(auth, "0\n");
  sim_->rereadPowerAndAuthorisation();
  deliver();
  EXPECT_TRUE(present().empty());
  root_.write(auth, "1\n");
  sim_->rereadPowerAndAuthorisation();
  deliver();
  ASSERT_EQ(present().size(), 1u);
  EXPECT_NE(present()[0]->deviceNumber, first);
  EXPECT_TRUE(logHas(log("named"), "AUTH usb1 0"));
}

// Every row of the quirk table, through what the probe and attach do: string
// 0xEE is never asked of devices without Microsoft OS descriptors, devices
// that need configuration 1 get it, and the scanner vendor reads ahead in
// smaller pieces.
TEST_F(HotplugTest, QuirkRowsActAtAttach) {
  for (size_t row = 0; row < std::size(knownDeviceQuirks); row++) {
    const DeviceQuirk& q = knownDeviceQuirks[row];
    SCOPED_TRACE(std::string(q.text) + " (" + quirkRowName(row) + ")");
    std::string name = quirkRowName(row);
    plug(name, 1);
    std::vector<UsbDevice*> records = present();
    ASSERT_EQ(records.size(), 1u);
    const UsbDevice& d = *records[0];
    bool noMsOs = (q.flags & QUIRK_NO_MS_OS_DESCRIPTOR) != 0;
    EXPECT_EQ(logHas(log(name), "CONTROL 0x80 0x06 0x03ee"), !noMsOs);
    EXPECT_EQ(d.activeConfiguration, (q.flags & QUIRK_SET_CONFIG_1) ? 1 : 2);
    EXPECT_EQ(d.readAheadSize, q.vendorId == 0x07b3 ? 3072 : 0x4000);
    EXPECT_EQ(d.hasQuirk(q.flags), 1);
    command("unplug " + name);
    ASSERT_TRUE(present().empty());
  }
}

TEST_F(HotplugTest, UsbOneDevicesAreNeverAskedForString0xEE) {
  plug("usb11", 1);
  ASSERT_EQ(present().size(), 1u);
  EXPECT_EQ(present()[0]->speed, 2);
  EXPECT_EQ(present()[0]->versionMajor, 1);
  EXPECT_EQ(present()[0]->versionMinor, 10);
  std::vector<std::string> ops = log("usb11");
  EXPECT_TRUE(logHas(ops, "CONTROL 0x80 0x06 0x0301"));
  EXPECT_FALSE(logHas(ops, "0x03ee"));
}

// A test task that only collects what is posted to it.
class Collector : public Task {
 public:
  explicit Collector(const char* name) : Task(name) {}
  void run() override {}
  int onMessage(const TaskMessage& message) override {
    flags |= message.flags;
    return int(message.flags);
  }
  uint32_t flags = 0;
};

TEST_F(HotplugTest, SdCardEventsGoToTheCardTask) {
  Collector card("SND");
  std::string reply = sim_->command(
      "inject add@/devices/platform/mmc/mmcblk0\\0ACTION=add\\0DEVNAME=mmcblk0\\0"
      "SUBSYSTEM=block\\0DEVTYPE=disk");
  ASSERT_EQ(reply.compare(0, 3, "ok "), 0) << reply;
  deliver();
  while (card.pollMessage() == 1) {
  }
  EXPECT_EQ(card.flags & TASK_MSG_RECONFIGURE, uint32_t(TASK_MSG_RECONFIGURE));
  EXPECT_TRUE(present().empty());
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace zeq
