// A device that leaves while a client holds it, on the simulated usbfs with
// the test's thread as the owner's: whichever way the owner's one-second
// reset turn, the line going off, the kernel's remove event and the reap's
// ENODEV fall, the holder hears notice 17 exactly once, after the access
// notice that announced the end; a use that merely ends while the device
// stays gets the access notice alone.
#include "usbserver/usb_client_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <atomic>
#include <string>
#include <vector>

#include "core/epoll_handler.h"
#include "core/tcp.h"
#include "usbserver/client_connection.h"
#include "usbserver/client_protocol.h"
#include "usbserver/device_table.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/simulated_usb_for_test.h"
#include "usbserver/port_power.h"
#include "usbserver/urb_reaping.h"
#include "usbserver/usb_server_face.h"

namespace zeq {
namespace {

constexpr int kPort = 2;

std::string fixtureSpecs() {
  return R"({"widget": {"idVendor": "0x1234", "idProduct": "0x5678", "manufacturer": "Acme",
                        "product": "Widget", "serial": "SN0001",
                        "configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": [
                          {"address": "0x81", "type": "bulk"}, {"address": "0x02", "type": "bulk"}]}]}]}})";
}

// What happens, in the order of a case.
enum class Step {
  kSwitchOff,   // the administrator sets the port's power "off": the use ends
  kDisconnect,  // the use ends, the port stays on
  kPowerLimit,  // the power check marks the port "fail": the use ends
  kLineOff,     // the port's power line goes off: the device vanishes
  kRemoveEvent, // the kernel's remove event reaches the hotplug listener
  kResetTurn,   // the owner's loop: queued notices, then its reset turn
  kReap,        // the owner's loop: the watcher's wake-up, then queued notices
};

struct Message {
  uint32_t type;
  std::vector<uint8_t> payload;
  bool operator==(const Message&) const = default;
};

void PrintTo(const Message& m, std::ostream* out) {
  *out << "{type " << m.type << ":";
  for (uint8_t b : m.payload) *out << " " << int(b);
  *out << "}";
}

// A client task in miniature: owns a device through |handler| and carries
// out the work other threads hand it.
class HolderTask : public Task {
 public:
  HolderTask(int index, EpollHandler* handler, std::atomic<bool>* owns)
      : Task("UsbSrvdPrcs"), index_(index), handler_(handler), owns_(owns) {}
  void run() override {
    takeDeviceOwnership(index_, handler_, nullptr);
    owns_->store(true);
    for (;;) {
      wait(1);
      serveReleaseRequests();
    }
  }

 private:
  int index_;
  EpollHandler* handler_;
  std::atomic<bool>* owns_;
};

class DeviceGoneNoticeTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }

  void SetUp() override {
    SimulatedUsbTest::SetUp();
    ASSERT_TRUE(openClientLink(fds_, conn_, handler_));
    handler_.userData = reinterpret_cast<uintptr_t>(&session_);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(epollFd_, 0);
    power_ = paramTable().findParam("tql_ppwr_2");
    ASSERT_NE(power_, nullptr);
  }
  void TearDown() override {
    power_->set("on");
    freeRetiredEpollHandlers();
    SimulatedUsbTest::TearDown();
    close(epollFd_);
    close(fds_[1]);
  }

  // Plugs a device by |name| on the port and opens it for the test's
  // client, as an open request does: fd, watcher, ownership.
  int take(const std::string& name) {
    sim_->setPowerLines(0xffffffff);
    deliver();
    const std::string reply =
        command("plug " + name + " " + fixtures_->path() + "/widget port=" + std::to_string(kPort));
    EXPECT_EQ(reply.compare(0, 3, "ok "), 0) << reply;
    int index = -1;
    for (UsbDevice* d : present()) index = d->index();
    EXPECT_GE(index, 0);
    if (index < 0) return index;
    UsbDevice& d = usbDevices[index];
    EXPECT_TRUE(d.open(O_RDWR));
    watcher_ = newEpollHandler(epollFd_, nullptr, nullptr, d.fd, cb_usbSrv);
    EXPECT_NE(watcher_, nullptr);
    setEpollUserData(watcher_, uintptr_t(index));
    takeDeviceOwnership(index, &handler_, watcher_);
    return index;
  }

  void run(Step step, int index) {
    switch (step) {
      case Step::kSwitchOff:
        // The commit's order: the value is stored, the holders are told,
        // then the line goes off (kLineOff).
        power_->set("off");
        deactivatePort(kPort);
        break;
      case Step::kDisconnect: deactivatePort(kPort); break;
      case Step::kPowerLimit:
        power_->set("fail");
        deactivatePortDevices(kPort, ACCESS_POWER_LIMIT);
        break;
      case Step::kLineOff: sim_->setPowerLines(~(1u << (kPort - 1))); break;
      case Step::kRemoveEvent: deliver(); break;
      case Step::kResetTurn:
        sendQueuedNotices(&handler_);
        runPendingResets();
        break;
      case Step::kReap:
        // The poll serves the watcher only while it is in the set.
        if (usbDevices[index].fdWatcher == watcher_ && watcher_->entry.owner != nullptr) {
          cb_usbSrv(watcher_, EPOLLOUT, 0);
        }
        sendQueuedNotices(&handler_);
        break;
    }
    freeRetiredEpollHandlers();
  }

  // Every message written to the client so far.
  std::vector<Message> received() {
    std::vector<Message> out;
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    for (;;) {
      ssize_t got = recv(fds_[1], chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    size_t at = 0;
    while (bytes.size() - at >= kNoticeHeaderSize) {
      const uint32_t type = readBe32(&bytes[at + 4]);
      const uint32_t length = readBe32(&bytes[at + 12]);
      at += kNoticeHeaderSize;
      if (bytes.size() - at < length) {
        ADD_FAILURE() << "a message cut short";
        break;
      }
      out.push_back({type, std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + length))});
      at += length;
    }
    return out;
  }

  int fds_[2] = {-1, -1};
  TcpConnection conn_{nullptr, nullptr, 0};
  EpollHandler handler_ = {};
  ClientSession session_;
  EpollHandler* watcher_ = nullptr;
  int epollFd_ = -1;
  Param* power_ = nullptr;
};

TEST_F(DeviceGoneNoticeTest, TheHolderHearsOnceThatItsDeviceLeft) {
  using S = Step;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int deactivated;  // the code of the access notice that comes first, 0 none
    bool leaves;       // notice 17 follows
  };
  const Case cases[] = {
      {"switched off, reset turn before the line goes off",
       {S::kSwitchOff, S::kResetTurn, S::kLineOff, S::kRemoveEvent, S::kReap}, ACCESS_PORT_DEACTIVATED, true},
      {"over the power limit, reset turn before the line goes off",
       {S::kPowerLimit, S::kResetTurn, S::kLineOff, S::kRemoveEvent, S::kReap}, ACCESS_POWER_LIMIT, true},
      {"switched off, reset turn between the line and the remove event",
       {S::kSwitchOff, S::kLineOff, S::kResetTurn, S::kRemoveEvent, S::kReap}, ACCESS_PORT_DEACTIVATED, true},
      {"switched off, reset turn after the remove event",
       {S::kSwitchOff, S::kLineOff, S::kRemoveEvent, S::kResetTurn, S::kReap}, ACCESS_PORT_DEACTIVATED, true},
      {"switched off, the reap first, the notice still queued",
       {S::kSwitchOff, S::kLineOff, S::kReap, S::kRemoveEvent, S::kResetTurn}, ACCESS_PORT_DEACTIVATED, true},
      {"switched off, the remove event before the reap",
       {S::kSwitchOff, S::kLineOff, S::kRemoveEvent, S::kReap, S::kResetTurn}, ACCESS_PORT_DEACTIVATED, true},
      {"disconnected, then unplugged before the reset turn",
       {S::kDisconnect, S::kLineOff, S::kRemoveEvent, S::kResetTurn, S::kReap}, ACCESS_PORT_DEACTIVATED, true},
      {"unplugged while in use", {S::kLineOff, S::kReap, S::kRemoveEvent, S::kResetTurn}, 0, true},
      {"unplugged, the remove event first", {S::kLineOff, S::kRemoveEvent, S::kReap}, 0, true},
      {"disconnected, the device stays", {S::kDisconnect, S::kResetTurn, S::kReap}, ACCESS_PORT_DEACTIVATED, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    power_->set("on");
    const int index = take("w" + std::to_string(n++));
    ASSERT_GE(index, 0);
    ASSERT_TRUE(received().empty());
    for (Step step : c.steps) run(step, index);
    std::vector<Message> expected;
    if (c.deactivated != 0) {
      expected.push_back({UMSG_ACCESS_NOTICE,
                          {uint8_t(index), uint8_t(kPort), uint8_t(c.deactivated), UMSG_ACCESS_NOTICE, 0, 0, 0, 0}});
    }
    if (c.leaves) expected.push_back({UMSG_DEVICE_GONE, {uint8_t(index), uint8_t(kPort)}});
    EXPECT_EQ(received(), expected);
    // The use has ended either way; a device that left has left the table.
    EXPECT_NE(usbDevices[index].state, USB_IN_USE);
    EXPECT_EQ(usbDevices[index].owner, nullptr);
    EXPECT_EQ(usbDevices[index].fd, -1);
    EXPECT_EQ(present().size(), c.leaves ? 0u : 1u);
    // The next case starts with an empty table.
    command("unplug w" + std::to_string(n - 1));
    EXPECT_TRUE(present().empty());
  }
}

// The administrator's power cycle of a port takes the device away from its
// holder, whose own thread lets it go: the holder hears it left.
TEST_F(DeviceGoneNoticeTest, APowerCycleTellsTheHolder) {
  uint32_t lines = 0xffffffff;
  PortPowerHooks hooks;
  hooks.setLine = [&](int line, bool on) {
    lines = on ? lines | (1u << line) : lines & ~(1u << line);
    sim_->setPowerLines(lines);
    return 1;
  };
  setPortPowerHooksForTest(hooks);
  const std::string reply = command("plug cycled " + fixtures_->path() + "/widget port=" + std::to_string(kPort));
  ASSERT_EQ(reply.compare(0, 3, "ok "), 0) << reply;
  ASSERT_EQ(present().size(), 1u);
  const int index = present()[0]->index();
  ASSERT_TRUE(usbDevices[index].open(O_RDWR));
  std::atomic<bool> owns{false};
  const int id = (new HolderTask(index, &handler_, &owns))->start(0x10000);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(eventually([&] { return owns.load(); }));

  EXPECT_EQ(powerCycleUsbPort(kPort), UsbCommandResult::kDone);
  deliver();
  EXPECT_EQ(received(), (std::vector<Message>{{UMSG_DEVICE_GONE, {uint8_t(index), uint8_t(kPort)}}}));
  EXPECT_TRUE(present().empty());
  EXPECT_GT(portRepowerTime(kPort - 1), 0u);
  postToTask(id, staticTaskMessages[MSG_EXIT]);
  cancelPortRepower(kPort - 1);
  command("unplug cycled");
}

}  // namespace
}  // namespace zeq
