// A test fixture with the simulated usbfs under a scratch root of product
// 319: devices laid out by the fixture tool, plugged through the sim's
// control commands, their uevents handed to the hotplug listener as the
// kernel's datagrams, and the device reports' events collected. At the end
// of each test no descriptor may be open and no usbfs rule broken.
#ifndef ZEQ_USBSERVER_SIMULATED_USB_FOR_TEST_H_
#define ZEQ_USBSERVER_SIMULATED_USB_FOR_TEST_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/epoll_handler.h"
#include "core/paths.h"
#include "core/support_for_test.h"
#include "core/tcp.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "sim/test_root.h"
#include "sim/usbfs_sim.h"
#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"
#include "usbserver/hotplug_task.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_power.h"
#include "usbserver/usb_device.h"
#include "usbserver/usbfs_access.h"
#include "usbserver/usbfs_port.h"

namespace zeq {

// A client's connection as the server's handlers see it: |conn| takes the
// server's end of a new socket pair (and closes it), |handler| serves
// |conn|, and fds[1] is the client's end, the test's to read, write and
// close.
inline ::testing::AssertionResult openClientLink(int fds[2], TcpConnection& conn, EpollHandler& handler) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return ::testing::AssertionFailure() << "socketpair: " << strerror(errno);
  }
  conn.adopt(fds[0], 0, SOCK_STREAM);
  handler.connection = &conn;
  return ::testing::AssertionSuccess();
}

struct Event {
  uint32_t event;
  int value;
  std::string manufacturer, product, serial;
};

class SimulatedUsbTest : public ::testing::Test {
 protected:
  // Lays out one fixture folder per member of the JSON object |specs|
  // (the fixture tool is slow to start: once per suite).
  static void buildFixtures(const std::string& specs) {
    fixtures_ = new sim::TestRoot;
    std::string path = fixtures_->path() + "/specs.json";
    std::ofstream(path) << specs;
    std::string cmd = sourceDir() + "/sim/zq-usbsim build-all " + fixtures_->path() + " " + path;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }

  static std::string sourceDir() {
    const char* env = getenv("ZEQ_SOURCE_DIR");
    if (env != nullptr) return env;
    return std::filesystem::path(__FILE__).parent_path().parent_path().string();
  }

  void SetUp() override {
    root_.write("proc/product_params",
                readFile(sourceDir() + "/sim/products/p319/product_params"));
    // The id list: comment, a product line under the wrong vendor, short
    // lines, and the wanted vendor with its products.
    root_.write("romfs/usb.ids",
                "# test list\n0fe0  Other Vendor\n\t0002  Not This One\n\t0\n0fe1  Zeq Test Vendor\n"
                "\t0001  First Gadget\n\t0002  Second Gadget\n0fe2  Next Vendor\n");
    setApplianceRootForTest(root_.path());
    reloadProductInfoForTest();
    ASSERT_EQ(productInfo().hw_project, 319u);
    maxDevices = computeMaxDevices(319, usbPortCount());
    // The folders a laid-out root has: the device nodes go below dev, the
    // simulated GPIO mirrors its lines into sim.
    std::filesystem::create_directories(root_.path() + "/dev");
    std::filesystem::create_directories(root_.path() + "/sim");
    ASSERT_EQ(prepareUsbfs(), 1);
    clearPortDeviceCounts();
    sim_ = std::make_unique<sim::UsbfsSim>(root_.path());
    // The sim's own thread sends too, when it sees the power lines change.
    sim_->setUeventSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      pending_.push_back(text);
    });
    setUsbfsForTest(sim_.get());
    UsbEventSinks sinks;
    sinks.recordEvent = [this](uint32_t event, int value, const char* m, const char* p,
                               const char* s, const char*) {
      events_.push_back({event, value, m, p, s});
      return true;
    };
    sinks.postNotify = [this](uint32_t event) { notified_.push_back(event); };
    sinks.signalRelayEvent = [this](uint32_t relay) { relays_.push_back(relay); };
    setUsbEventSinks(sinks);
  }

  void TearDown() override {
    sim_->stopControl();
    for (UsbDevice& d : usbDevices) {
      if (d.state != USB_EMPTY) d.clear();
    }
    // Nothing the daemon opened may stay open, and no call broke the
    // usbfs contract.
    EXPECT_EQ(sim_->openHandles(), 0);
    EXPECT_EQ(sim_->violations(), std::vector<std::string>{});
    setUsbEventSinks(UsbEventSinks());
    setPortPowerHooksForTest(PortPowerHooks());
    setUsbfsForTest(nullptr);
    for (const char* name : {"tql_hid_2"}) {
      if (Param* p = paramTable().findParam(name)) p->set("on");
    }
    clearPortDeviceCounts();
    setApplianceRootForTest("");
    reloadProductInfoForTest();
  }

  // Sends one control command; the uevents it caused reach the listener.
  std::string command(const std::string& line) {
    std::string reply = sim_->command(line);
    deliver();
    return reply;
  }

  void deliver() {
    std::vector<std::string> texts;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      texts.swap(pending_);
    }
    for (const std::string& text : texts) {
      if (ueventWanted(text.data(), text.size())) listener_.handleUevent(text.data(), text.size());
    }
  }

  std::string plug(const std::string& name, int port, const std::string& extra = "") {
    return command("plug " + name + " " + fixtures_->path() + "/" + name + " port=" +
                   std::to_string(port) + " " + extra);
  }

  std::vector<UsbDevice*> present() {
    std::vector<UsbDevice*> out;
    for (int i = 0; i < kUsbDeviceTableSize; i++) {
      if (usbDevices[i].state != USB_EMPTY) out.push_back(&usbDevices[i]);
    }
    return out;
  }

  std::string slot(const char* prefix, int index) {
    Param* p = paramTable().findParam(std::string(prefix) + std::to_string(index + 1));
    return p ? p->text() : "(missing)";
  }

  std::vector<std::string> log(const std::string& device) {
    return sim_->operationLog(device);
  }

  static bool logHas(const std::vector<std::string>& log, const std::string& part) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  static inline sim::TestRoot* fixtures_ = nullptr;
  sim::TestRoot root_;
  std::unique_ptr<sim::UsbfsSim> sim_;
  HotplugTask listener_;
  std::mutex pendingMutex_;
  std::vector<std::string> pending_;
  std::vector<Event> events_;
  std::vector<uint32_t> notified_, relays_;
};

}  // namespace zeq

#endif  // ZEQ_USBSERVER_SIMULATED_USB_FOR_TEST_H_
