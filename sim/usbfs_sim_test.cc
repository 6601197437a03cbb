#include "sim/usbfs_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <linux/netlink.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/test_root.h"
#include "sim/usb_device_model.h"

namespace zeq::sim {
namespace {

std::string sourceDir() {
  const char* env = getenv("ZEQ_SOURCE_DIR");
  if (env != nullptr) return env;
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

// A device with one endpoint of every model: interface 0 holds the bulk and
// interrupt endpoints, interface 1 the isochronous ones in alternate 1.
const char kWidget[] = R"({
  "idVendor": "0x1234", "idProduct": "0x5678", "bcdDevice": "0x0100",
  "manufacturer": "Acme", "product": "Widget", "serial": "SN0001",
  "configs": [{"value": 1, "maxpower_ma": 100, "interfaces": [
    {"number": 0, "endpoints": [
      {"address": "0x02", "type": "bulk", "model": {"model": "loop", "to": "0x81"}},
      {"address": "0x81", "type": "bulk", "model": {"model": "loop"}},
      {"address": "0x83", "type": "bulk", "model": {"model": "source", "bytes": 700}},
      {"address": "0x04", "type": "bulk", "model": {"model": "sink"}},
      {"address": "0x85", "type": "bulk", "model": {"model": "hang"}},
      {"address": "0x86", "type": "interrupt", "interval": 4,
       "model": {"model": "interrupt", "period_ms": 5, "data": "0102"}}]},
    {"number": 1, "alt": 0, "endpoints": []},
    {"number": 1, "alt": 1, "endpoints": [
      {"address": "0x87", "type": "iso", "maxpacket": 192,
       "model": {"model": "iso-in", "lengths": [100, 50], "status": [0, -18]}},
      {"address": "0x08", "type": "iso", "maxpacket": 192, "model": {"model": "iso-out"}}]}]}],
  "vendor_requests": [{"type": "0xc0", "request": 1, "reply": "a1b2c3"},
                      {"request": 2, "stall": true},
                      {"request": 3, "timeout": true}]
})";

class UsbfsSimTest : public ::testing::Test {
 protected:
  // The fixture tool is slow to start: the widget is built once for all.
  static void SetUpTestSuite() {
    fixtureRoot_ = new TestRoot;
    std::string specPath = fixtureRoot_->path() + "/widget.json";
    std::ofstream(specPath) << kWidget;
    std::string cmd = sourceDir() + "/sim/zq-usbsim build " + fixtureRoot_->path() + "/widget " +
                      specPath;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete fixtureRoot_;
    fixtureRoot_ = nullptr;
  }

  void SetUp() override {
    fixture_ = fixtureRoot_->path() + "/widget";
    sim_ = std::make_unique<UsbfsSim>(root_.path());
    sim_->setUeventSink([this](const std::string& text) { uevents_.push_back(text); });
  }

  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(sim_->violations(), expectedViolations_);
    }
  }

  // Plugs the widget and creates its node as the daemon's mknod would.
  std::string plug(const std::string& extra = "") {
    std::string reply = sim_->command("plug widget " + fixture_ + " " + extra);
    int bus = 0, devnum = 0;
    if (sscanf(reply.c_str(), "ok %d %d", &bus, &devnum) == 2) node_ = makeNode(bus, devnum);
    return reply;
  }

  std::string makeNode(int bus, int devnum) {
    char fixed[64];
    snprintf(fixed, sizeof fixed, "/dev/bus/usb/%03d/%03d", bus, devnum);
    std::string path = root_.path() + fixed;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "";
    return fixed;
  }

  int openWidget() {
    int fd = sim_->open(node_.c_str(), O_RDWR);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
  }

  // EPOLLOUT|EPOLLHUP readiness of |fd| right now, as the client's watcher
  // asks for it (level-triggered).
  static uint32_t readiness(int fd) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event ev = {};
    ev.events = EPOLLOUT | EPOLLHUP;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    struct epoll_event out = {};
    int n = epoll_wait(ep, &out, 1, 0);
    close(ep);
    return n == 1 ? out.events : 0;
  }

  // Runs the delayed completions (interrupt periods, isochronous pacing) as
  // the control thread would, until |fd| shows a completion; bounded.
  bool awaitCompletion(int fd) {
    for (int i = 0; i < 2000; i++) {
      sim_->runTimers();
      if (readiness(fd) & EPOLLOUT) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  int submit(int fd, usbdevfs_urb* urb, unsigned char type, unsigned char ep, void* buffer,
             int length) {
    memset(urb, 0, sizeof *urb);
    urb->type = type;
    urb->endpoint = ep;
    urb->buffer = buffer;
    urb->buffer_length = length;
    return sim_->ioctl(fd, USBDEVFS_SUBMITURB, urb);
  }

  usbdevfs_urb* reap(int fd) {
    void* out = nullptr;
    return sim_->ioctl(fd, USBDEVFS_REAPURBNDELAY, &out) == 0 ? static_cast<usbdevfs_urb*>(out)
                                                              : nullptr;
  }

  int control(int fd, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
              uint8_t* data, uint16_t length, uint32_t timeout = 1000) {
    usbdevfs_ctrltransfer c = {};
    c.bRequestType = type;
    c.bRequest = request;
    c.wValue = value;
    c.wIndex = index;
    c.wLength = length;
    c.timeout = timeout;
    c.data = data;
    return sim_->ioctl(fd, USBDEVFS_CONTROL, &c);
  }

  static TestRoot* fixtureRoot_;
  TestRoot root_;
  std::string fixture_;
  std::string node_;
  std::unique_ptr<UsbfsSim> sim_;
  std::vector<std::string> uevents_;
  std::vector<std::string> expectedViolations_;
};

TestRoot* UsbfsSimTest::fixtureRoot_ = nullptr;

TEST_F(UsbfsSimTest, OpenNeedsTheNodeAndAPresentDevice) {
  EXPECT_EQ(sim_->command("plug widget " + fixture_), "ok 1 2");
  EXPECT_EQ(sim_->open("/dev/bus/usb/001/002", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);  // the daemon did not create the node
  node_ = makeNode(1, 2);
  int fd = openWidget();
  int ro = sim_->open(node_.c_str(), O_RDONLY);
  EXPECT_GE(ro, 0);
  EXPECT_EQ(sim_->close(ro), 0);
  EXPECT_EQ(sim_->command("fault widget open EIO once"), "ok");
  EXPECT_EQ(sim_->open(node_.c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(sim_->command("unplug widget"), "ok");
  EXPECT_EQ(sim_->open(node_.c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(sim_->close(fd), 0);
  EXPECT_EQ(sim_->openHandles(), 0);
  std::vector<std::string> log = sim_->operationLog("widget");
  const char* expected[] = {"-1 OPEN rw -> -ENOENT", " OPEN rw -> 0", " OPEN ro -> 0", " CLOSE -> 0",
                            "-1 OPEN rw -> -EIO",    "-1 OPEN rw -> -ENODEV", " CLOSE -> 0"};
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); i++) {
    EXPECT_NE(log[i].find(expected[i]), std::string::npos) << log[i];
  }
}

// A bus's device numbers come round again after 126 plugs, as the kernel's
// do, but never to one a present device holds: two devices with one number
// would share a node and a minor, and a remove of the one would be taken
// for the other.
TEST_F(UsbfsSimTest, DeviceNumbersComeRoundButSkipThoseInUse) {
  ASSERT_EQ(sim_->command("plug stays " + fixture_ + " devpath=1.1"), "ok 1 2");
  ASSERT_EQ(sim_->command("plug also " + fixture_ + " devpath=1.2"), "ok 1 3");
  std::set<int> seen;
  for (int i = 0; i < 300; i++) {
    std::string reply = sim_->command("plug churn " + fixture_ + " devpath=1.3");
    int bus = 0, devnum = 0;
    ASSERT_EQ(sscanf(reply.c_str(), "ok %d %d", &bus, &devnum), 2) << reply;
    EXPECT_NE(devnum, 2) << "plug " << i;
    EXPECT_NE(devnum, 3) << "plug " << i;
    EXPECT_GE(devnum, 2);
    EXPECT_LE(devnum, 127);
    seen.insert(devnum);
    ASSERT_EQ(sim_->command("unplug churn"), "ok");
  }
  EXPECT_EQ(seen.size(), 124u);  // every number but the two held came round
  EXPECT_EQ(sim_->command("unplug stays"), "ok");
  EXPECT_EQ(sim_->command("unplug also"), "ok");
}

TEST_F(UsbfsSimTest, LoopDataReachesTheCallerOnlyAtReapAndDrivesEpoll) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  EXPECT_EQ(readiness(fd), 0u);
  usbdevfs_urb in, out;
  uint8_t inBuf[64];
  memset(inBuf, 0xEE, sizeof inBuf);
  uint8_t outBuf[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(submit(fd, &in, USBDEVFS_URB_TYPE_BULK, 0x81, inBuf, sizeof inBuf), 0);
  EXPECT_EQ(readiness(fd), 0u) << "an IN transfer without data must not wake the owner";
  void* none = nullptr;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_REAPURBNDELAY, &none), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(submit(fd, &out, USBDEVFS_URB_TYPE_BULK, 0x02, outBuf, sizeof outBuf), 0);
  EXPECT_EQ(readiness(fd) & EPOLLOUT, uint32_t(EPOLLOUT));
  EXPECT_EQ(inBuf[0], 0xEE) << "IN data is copied at reap time, not at completion";
  EXPECT_EQ(reap(fd), &out);
  EXPECT_EQ(out.actual_length, 5);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(readiness(fd) & EPOLLOUT, uint32_t(EPOLLOUT)) << "one completion still waits";
  EXPECT_EQ(reap(fd), &in);
  EXPECT_EQ(in.actual_length, 5) << "short: the loop held less than asked";
  EXPECT_EQ(memcmp(inBuf, outBuf, 5), 0);
  EXPECT_EQ(inBuf[5], 0xEE);
  EXPECT_EQ(readiness(fd), 0u) << "an empty queue is not writable";
  EXPECT_EQ(sim_->close(fd), 0);
}

// "cost" adds up the calls made into the usbfs and the time they took,
// the share of a benchmark figure that stands for the kernel.
TEST_F(UsbfsSimTest, CostCountsTheCallsAndTheirTime) {
  ASSERT_EQ(plug(), "ok 1 2");
  auto cost = [&] {
    std::string reply = sim_->command("cost");
    unsigned long long ns = 0, calls = 0;
    EXPECT_EQ(sscanf(reply.c_str(), "ok ns=%llu calls=%llu", &ns, &calls), 2) << reply;
    return std::make_pair(ns, calls);
  };
  const auto before = cost();
  int fd = openWidget();
  usbdevfs_urb a;
  std::vector<uint8_t> big(512);
  ASSERT_EQ(submit(fd, &a, USBDEVFS_URB_TYPE_BULK, 0x83, big.data(), 512), 0);
  ASSERT_EQ(reap(fd), &a);
  EXPECT_EQ(sim_->close(fd), 0);
  const auto after = cost();
  EXPECT_EQ(after.second - before.second, 4u) << "open, submit, reap, close";
  EXPECT_GT(after.first, before.first);
}

TEST_F(UsbfsSimTest, SourceSinkAndFeedCompleteAsTheirModelsSay) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb a, b, c;
  std::vector<uint8_t> big(512);
  ASSERT_EQ(submit(fd, &a, USBDEVFS_URB_TYPE_BULK, 0x83, big.data(), 512), 0);
  ASSERT_EQ(reap(fd), &a);
  EXPECT_EQ(a.actual_length, 512);
  EXPECT_EQ(big[0], patternByte(0));
  EXPECT_EQ(big[511], patternByte(511));
  ASSERT_EQ(submit(fd, &a, USBDEVFS_URB_TYPE_BULK, 0x83, big.data(), 512), 0);
  ASSERT_EQ(reap(fd), &a);
  EXPECT_EQ(a.actual_length, 700 - 512) << "the stream ends short";
  EXPECT_EQ(big[0], patternByte(512));
  ASSERT_EQ(submit(fd, &b, USBDEVFS_URB_TYPE_BULK, 0x04, big.data(), 300), 0);
  ASSERT_EQ(reap(fd), &b);
  EXPECT_EQ(b.actual_length, 300);
  // Data fed through the control channel answers a waiting IN transfer.
  uint8_t buf[8] = {};
  ASSERT_EQ(submit(fd, &c, USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof buf), 0);
  EXPECT_EQ(sim_->command("feed widget 0x81 c0ffee"), "ok 3");
  ASSERT_EQ(reap(fd), &c);
  EXPECT_EQ(c.actual_length, 3);
  EXPECT_EQ(buf[0], 0xc0);
  EXPECT_EQ(buf[2], 0xee);
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, SourceDataFollowTheStreamFromAnyOffset) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb a;
  // Transfers that start off a 256-byte period and span several of them.
  std::vector<uint8_t> buf(700);
  size_t at = 0;
  for (int length : {5, 300, 395}) {
    ASSERT_EQ(submit(fd, &a, USBDEVFS_URB_TYPE_BULK, 0x83, buf.data(), length), 0);
    ASSERT_EQ(reap(fd), &a);
    ASSERT_EQ(a.actual_length, length);
    for (size_t i = 0; i < size_t(length); i++) ASSERT_EQ(buf[i], patternByte(at + i)) << "byte " << at + i;
    at += size_t(length);
  }
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, DiscardCompletesWithConnResetOnce) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb urb;
  uint8_t buf[16];
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x85, buf, sizeof buf), 0);
  EXPECT_EQ(readiness(fd), 0u);
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_DISCARDURB, &urb), 0);
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_DISCARDURB, &urb), -1) << "no longer in flight";
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(reap(fd), &urb);
  EXPECT_EQ(urb.status, -ECONNRESET);
  EXPECT_EQ(urb.actual_length, 0);
  // A URB closed in flight is never reaped.
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x85, buf, sizeof buf), 0);
  EXPECT_EQ(sim_->close(fd), 0);
  EXPECT_NE(sim_->stateJson().find("\"handles\":0"), std::string::npos);
}

TEST_F(UsbfsSimTest, SubmitChecksEndpointTypeAndDoubleSubmit) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb urb;
  uint8_t buf[16];
  struct Case {
    unsigned char type;
    unsigned char ep;
    int error;
  } cases[] = {
      {USBDEVFS_URB_TYPE_BULK, 0x89, ENOENT},      // no such endpoint
      {USBDEVFS_URB_TYPE_BULK, 0x87, ENOENT},      // alternate 1 is not active
      {USBDEVFS_URB_TYPE_INTERRUPT, 0x81, EINVAL}, // interrupt on a bulk endpoint
      {USBDEVFS_URB_TYPE_ISO, 0x81, EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(submit(fd, &urb, c.type, c.ep, buf, sizeof buf), -1) << int(c.ep);
    EXPECT_EQ(errno, c.error) << int(c.ep);
  }
  // Bulk on an interrupt endpoint is taken as interrupt, as the kernel does.
  usbdevfs_urb intr;
  ASSERT_EQ(submit(fd, &intr, USBDEVFS_URB_TYPE_BULK, 0x86, buf, sizeof buf), 0);
  ASSERT_TRUE(awaitCompletion(fd));
  ASSERT_EQ(reap(fd), &intr);
  EXPECT_EQ(intr.actual_length, 2);
  EXPECT_EQ(buf[1], 0x02);
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x85, buf, sizeof buf), 0);
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_SUBMITURB, &urb), -1);
  EXPECT_EQ(errno, EINVAL);
  expectedViolations_ = {"URB 0x85 submitted again while in flight"};
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, IsochronousPacketsGetLengthsAndStatusFromTheModel) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_setinterface alt = {1, 1};
  ASSERT_EQ(sim_->ioctl(fd, USBDEVFS_SETINTERFACE, &alt), 0);
  constexpr int kPackets = 3;
  alignas(usbdevfs_urb) uint8_t storage[sizeof(usbdevfs_urb) + kPackets * sizeof(usbdevfs_iso_packet_desc)] = {};
  auto* urb = reinterpret_cast<usbdevfs_urb*>(storage);
  std::vector<uint8_t> buf(3 * 192, 0xEE);
  urb->type = USBDEVFS_URB_TYPE_ISO;
  urb->endpoint = 0x87;
  urb->buffer = buf.data();
  urb->buffer_length = int(buf.size());
  urb->number_of_packets = kPackets;
  for (int i = 0; i < kPackets; i++) urb->iso_frame_desc[i].length = 192;
  ASSERT_EQ(sim_->ioctl(fd, USBDEVFS_SUBMITURB, urb), 0);
  ASSERT_TRUE(awaitCompletion(fd));
  ASSERT_EQ(reap(fd), urb);
  EXPECT_EQ(urb->status, 0);
  EXPECT_EQ(urb->actual_length, 100 + 50 + 100);
  EXPECT_EQ(urb->error_count, 1);
  unsigned lengths[kPackets], status[kPackets];
  for (int i = 0; i < kPackets; i++) {
    lengths[i] = urb->iso_frame_desc[i].actual_length;
    status[i] = urb->iso_frame_desc[i].status;
  }
  EXPECT_EQ(lengths[0], 100u);
  EXPECT_EQ(lengths[1], 50u);
  EXPECT_EQ(lengths[2], 100u);
  EXPECT_EQ(int(status[1]), -18);
  EXPECT_EQ(buf[192], patternByte(100)) << "each packet sits at its own offset";
  EXPECT_EQ(buf[192 + 50], 0) << "the whole buffer comes back, gaps zeroed, as from the kernel";

  // Packet counts outside 1..128 are refused; a buffer shorter than its
  // packets is a breach of the contract the sim reports.
  urb->number_of_packets = 0;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_SUBMITURB, urb), -1);
  EXPECT_EQ(errno, EINVAL);
  urb->endpoint = 0x08;
  urb->number_of_packets = kPackets;
  urb->buffer_length = 2 * 192;
  ASSERT_EQ(sim_->ioctl(fd, USBDEVFS_SUBMITURB, urb), 0);
  ASSERT_TRUE(awaitCompletion(fd));
  ASSERT_EQ(reap(fd), urb);
  EXPECT_EQ(urb->actual_length, 3 * 192) << "every OUT packet is taken whole";
  expectedViolations_ = {"isochronous URB 0x08 buffer of 384 bytes for 576 bytes of packets"};
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, IsochronousUrbsOfOneEndpointFinishInTheirOrder) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_setinterface alt = {1, 1};
  ASSERT_EQ(sim_->ioctl(fd, USBDEVFS_SETINTERFACE, &alt), 0);
  // A long URB and a one-packet URB behind it: the short one must not
  // overtake, the endpoint serves them one after the other.
  struct Iso {
    alignas(usbdevfs_urb) uint8_t storage[sizeof(usbdevfs_urb) + 40 * sizeof(usbdevfs_iso_packet_desc)] = {};
    std::vector<uint8_t> buf;
    usbdevfs_urb* urb() { return reinterpret_cast<usbdevfs_urb*>(storage); }
  } longer, shorter;
  for (auto [iso, packets] : {std::pair{&longer, 40}, std::pair{&shorter, 1}}) {
    iso->buf.assign(size_t(packets) * 192, 0);
    usbdevfs_urb* u = iso->urb();
    u->type = USBDEVFS_URB_TYPE_ISO;
    u->endpoint = 0x87;
    u->buffer = iso->buf.data();
    u->buffer_length = int(iso->buf.size());
    u->number_of_packets = packets;
    for (int i = 0; i < packets; i++) u->iso_frame_desc[i].length = 192;
    ASSERT_EQ(sim_->ioctl(fd, USBDEVFS_SUBMITURB, u), 0);
  }
  ASSERT_TRUE(awaitCompletion(fd));
  EXPECT_EQ(reap(fd), longer.urb());
  ASSERT_TRUE(awaitCompletion(fd));
  EXPECT_EQ(reap(fd), shorter.urb());
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, ClaimsBelongToOneDescriptor) {
  ASSERT_EQ(plug(), "ok 1 2");
  int a = openWidget(), b = openWidget();
  unsigned zero = 0, one = 1, nine = 9;
  EXPECT_EQ(sim_->ioctl(a, USBDEVFS_CLAIMINTERFACE, &zero), 0);
  EXPECT_EQ(sim_->ioctl(a, USBDEVFS_CLAIMINTERFACE, &zero), 0) << "held already by this descriptor";
  struct Case {
    int fd;
    unsigned long request;
    void* arg;
    int error;
  } cases[] = {
      {b, USBDEVFS_CLAIMINTERFACE, &zero, EBUSY},
      {b, USBDEVFS_CLAIMINTERFACE, &nine, ENOENT},
      {b, USBDEVFS_RELEASEINTERFACE, &zero, EINVAL},
      {b, USBDEVFS_RELEASEINTERFACE, &one, EINVAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim_->ioctl(c.fd, c.request, c.arg), -1);
    EXPECT_EQ(errno, c.error);
  }
  int config = 1;
  EXPECT_EQ(sim_->ioctl(b, USBDEVFS_SETCONFIGURATION, &config), -1);
  EXPECT_EQ(errno, EBUSY);
  usbdevfs_urb urb;
  uint8_t buf[8];
  EXPECT_EQ(submit(b, &urb, USBDEVFS_URB_TYPE_BULK, 0x04, buf, 8), -1) << "implicit claim refused";
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(sim_->ioctl(a, USBDEVFS_RELEASEINTERFACE, &zero), 0);
  EXPECT_EQ(submit(b, &urb, USBDEVFS_URB_TYPE_BULK, 0x04, buf, 8), 0) << "implicit claim";
  EXPECT_EQ(reap(b), &urb);
  EXPECT_EQ(sim_->ioctl(a, USBDEVFS_CLAIMINTERFACE, &zero), -1);
  EXPECT_EQ(errno, EBUSY);
  // Closing drops the claims of the descriptor.
  EXPECT_EQ(sim_->close(b), 0);
  EXPECT_EQ(sim_->ioctl(a, USBDEVFS_CLAIMINTERFACE, &zero), 0);
  EXPECT_EQ(sim_->close(a), 0);
}

TEST_F(UsbfsSimTest, ResetsAndConfigurationKillUrbsInFlight) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb urb;
  uint8_t buf[8];
  struct Case {
    unsigned long request;
    int value;
    int status;
  } cases[] = {
      {USBDEVFS_RESET, 0, -ENOENT},
      {USBFS_ALT_RESET, 0, -ENOENT},
      {USBDEVFS_SETCONFIGURATION, 1, -ESHUTDOWN},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x85, buf, 8), 0);
    int value = c.value;
    EXPECT_EQ(sim_->ioctl(fd, c.request, &value), 0);
    ASSERT_EQ(reap(fd), &urb);
    EXPECT_EQ(urb.status, c.status);
  }
  int bad = 7;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_SETCONFIGURATION, &bad), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sim_->command("fault widget altreset ENOTTY always"), "ok");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(sim_->ioctl(fd, USBFS_ALT_RESET, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
  }
  // A stalled endpoint fails its transfers until the halt is cleared.
  EXPECT_EQ(sim_->command("stall widget 0x04"), "ok");
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x04, buf, 8), 0);
  ASSERT_EQ(reap(fd), &urb);
  EXPECT_EQ(urb.status, -EPIPE);
  unsigned ep = 0x04, unknown = 0x8f;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_CLEAR_HALT, &unknown), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_CLEAR_HALT, &ep), 0);
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x04, buf, 8), 0);
  ASSERT_EQ(reap(fd), &urb);
  EXPECT_EQ(urb.status, 0);
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, ControlTransfersAnswerFromDescriptorsStringsAndVendorTable) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  uint8_t buf[255];
  EXPECT_EQ(control(fd, 0x80, 6, 0x0100, 0, buf, 255), 18);
  EXPECT_EQ(buf[1], 1);
  EXPECT_EQ(buf[8] | buf[9] << 8, 0x1234);
  EXPECT_EQ(control(fd, 0x80, 6, 0x0100, 0, buf, 8), 8) << "at most wLength";
  EXPECT_EQ(control(fd, 0x80, 6, 0x0300, 0, buf, 255), 4);
  EXPECT_EQ(buf[2] | buf[3] << 8, 0x0409);
  EXPECT_EQ(control(fd, 0x80, 6, 0x0301, 0x0409, buf, 255), 10);
  EXPECT_EQ(buf[2], 'A');
  EXPECT_EQ(control(fd, 0x80, 6, 0x0309, 0x0409, buf, 255), -1) << "absent string";
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(control(fd, 0xc0, 1, 0, 0, buf, 2), 2);
  EXPECT_EQ(buf[0], 0xa1);
  EXPECT_EQ(control(fd, 0xc0, 2, 0, 0, buf, 2), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(control(fd, 0xc0, 3, 0, 0, buf, 2, 20), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(sim_->command("fault widget control EIO 2"), "ok");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(control(fd, 0x80, 6, 0x0100, 0, buf, 18), -1);
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(control(fd, 0x80, 6, 0x0100, 0, buf, 18), 18);
  // A control URB on endpoint 0 carries the setup packet before its data.
  uint8_t setup[8 + 18] = {0x80, 6, 0x00, 0x01, 0, 0, 18, 0};
  usbdevfs_urb urb;
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_CONTROL, 0, setup, sizeof setup), 0);
  ASSERT_EQ(reap(fd), &urb);
  EXPECT_EQ(urb.actual_length, 18);
  EXPECT_EQ(setup[8], 18);
  std::vector<std::string> log = sim_->operationLog("widget");
  EXPECT_NE(log[1].find("CONTROL 0x80 0x06 0x0100 0x0000 255 -> 18"), std::string::npos) << log[1];
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, UnplugInSpecModeDropsUrbsAndAnswersEnodev) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb urb;
  uint8_t buf[8];
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x85, buf, 8), 0);
  EXPECT_EQ(sim_->command("unplug widget"), "ok");
  EXPECT_NE(readiness(fd) & EPOLLOUT, 0u) << "the owner must wake up to see the device gone";
  void* out = nullptr;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_REAPURBNDELAY, &out), -1);
  EXPECT_EQ(errno, ENODEV);
  unsigned zero = 0;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_CLAIMINTERFACE, &zero), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x04, buf, 8), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(sim_->close(fd), 0);
  ASSERT_EQ(uevents_.size(), 2u);
  EXPECT_EQ(uevents_[1].substr(0, uevents_[1].find('\0')),
            "remove@/devices/platform/zqsim/usb1/1-1");
}

TEST_F(UsbfsSimTest, UnplugInLinuxModeCompletesUrbsFirst) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  usbdevfs_urb urb;
  uint8_t buf[8];
  ASSERT_EQ(submit(fd, &urb, USBDEVFS_URB_TYPE_BULK, 0x85, buf, 8), 0);
  EXPECT_EQ(sim_->command("unplug widget mode=linux"), "ok");
  ASSERT_EQ(reap(fd), &urb);
  EXPECT_EQ(urb.status, -ESHUTDOWN);
  void* out = nullptr;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_REAPURBNDELAY, &out), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(sim_->close(fd), 0);
}

TEST_F(UsbfsSimTest, MappingsAreCountedPerDeviceAndSurviveClose) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  void* a = sim_->map(fd, 4096 + 8);
  ASSERT_NE(a, MAP_FAILED);
  memset(a, 1, 4096 + 8);
  EXPECT_NE(sim_->stateJson().find("\"mappings\":1"), std::string::npos);
  EXPECT_EQ(sim_->close(fd), 0);
  EXPECT_NE(sim_->stateJson().find("\"mappings\":1"), std::string::npos);
  EXPECT_EQ(sim_->unmap(a, 4096 + 8), 0);
  EXPECT_NE(sim_->stateJson().find("\"mappings\":0"), std::string::npos);
}

// A buffer in a usbfs mapping goes to the device without the kernel's copy;
// the models must still see what they need of it: a loop endpoint its bytes,
// a sink the length it took.
TEST_F(UsbfsSimTest, OutTransfersFromAMappingReachLoopAndSink) {
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  uint8_t* mapped = static_cast<uint8_t*>(sim_->map(fd, 8192));
  ASSERT_NE(mapped, MAP_FAILED);
  uint8_t* outBuf = mapped;
  uint8_t* inBuf = mapped + 4096;
  for (int i = 0; i < 3000; i++) outBuf[i] = uint8_t(i * 7 + 1);
  memset(inBuf, 0xEE, 4096);
  usbdevfs_urb in, out, sink;
  ASSERT_EQ(submit(fd, &out, USBDEVFS_URB_TYPE_BULK, 0x02, outBuf, 3000), 0);
  ASSERT_EQ(reap(fd), &out);
  EXPECT_EQ(out.actual_length, 3000);
  // Bytes written after the submit are not what the device took.
  memset(outBuf, 0, 3000);
  ASSERT_EQ(submit(fd, &in, USBDEVFS_URB_TYPE_BULK, 0x81, inBuf, 4096), 0);
  ASSERT_EQ(reap(fd), &in);
  ASSERT_EQ(in.actual_length, 3000);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(inBuf[i], uint8_t(i * 7 + 1)) << "byte " << i;
  ASSERT_EQ(submit(fd, &sink, USBDEVFS_URB_TYPE_BULK, 0x04, outBuf, 2500), 0);
  ASSERT_EQ(reap(fd), &sink);
  EXPECT_EQ(sink.actual_length, 2500);
  EXPECT_EQ(sink.status, 0);
  EXPECT_EQ(sim_->close(fd), 0);
  EXPECT_EQ(sim_->unmap(mapped, 8192), 0);
}

TEST_F(UsbfsSimTest, MemoryLimitRefusesSubmitsAndMappingsBeyondIt) {
  // The board file sets 1 MiB; URBs and mappings count until they go.
  root_.write("sim/board.conf", "led_mask=0x3\nusbfs_memory_mb=1\n");
  sim_ = std::make_unique<UsbfsSim>(root_.path());
  sim_->setUeventSink([](const std::string&) {});
  ASSERT_EQ(plug(), "ok 1 2");
  int fd = openWidget();
  constexpr int kPiece = 64 * 1024;
  std::vector<uint8_t> buffers(17 * kPiece);
  usbdevfs_urb urbs[17];
  for (int i = 0; i < 16; i++) {
    ASSERT_EQ(submit(fd, &urbs[i], USBDEVFS_URB_TYPE_BULK, 0x85, &buffers[size_t(i) * kPiece], kPiece), 0) << i;
  }
  EXPECT_EQ(submit(fd, &urbs[16], USBDEVFS_URB_TYPE_BULK, 0x85, &buffers[16 * size_t(kPiece)], kPiece), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_NE(sim_->stateJson().find("\"memory\":{\"1\":1048576}"), std::string::npos) << sim_->stateJson();
  EXPECT_EQ(sim_->map(fd, 4096), MAP_FAILED);
  EXPECT_EQ(errno, ENOMEM);
  // A discarded URB holds its memory until it is reaped.
  ASSERT_EQ(sim_->ioctl(fd, USBDEVFS_DISCARDURB, &urbs[0]), 0);
  EXPECT_EQ(submit(fd, &urbs[16], USBDEVFS_URB_TYPE_BULK, 0x85, &buffers[16 * size_t(kPiece)], kPiece), -1);
  ASSERT_EQ(reap(fd), &urbs[0]);
  ASSERT_EQ(submit(fd, &urbs[16], USBDEVFS_URB_TYPE_BULK, 0x85, &buffers[16 * size_t(kPiece)], kPiece), 0);
  // Closing the handle gives back what its URBs held.
  EXPECT_EQ(sim_->close(fd), 0);
  EXPECT_NE(sim_->stateJson().find("\"memory\":{\"1\":0}"), std::string::npos) << sim_->stateJson();
  // A mapping counts once: a URB in it is not charged again.
  fd = openWidget();
  void* mapped = sim_->map(fd, 768 * 1024);
  ASSERT_NE(mapped, MAP_FAILED);
  usbdevfs_urb inMap, outside;
  EXPECT_EQ(submit(fd, &inMap, USBDEVFS_URB_TYPE_BULK, 0x85, mapped, 512 * 1024), 0);
  EXPECT_EQ(submit(fd, &outside, USBDEVFS_URB_TYPE_BULK, 0x85, buffers.data(), 512 * 1024), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(sim_->close(fd), 0);
  EXPECT_EQ(sim_->unmap(mapped, 768 * 1024), 0);
  EXPECT_NE(sim_->stateJson().find("\"memory\":{\"1\":0}"), std::string::npos) << sim_->stateJson();
}

TEST_F(UsbfsSimTest, MemoryLimitIsSixteenMebibytesByDefault) {
  EXPECT_NE(sim_->stateJson().find("\"memoryLimit\":16777216"), std::string::npos) << sim_->stateJson();
}

TEST_F(UsbfsSimTest, InMemoryLogKeepsTheNewestLinesTheBoardFileAllowsAndCountsThem) {
  // Four lines: the oldest half goes when they are full.
  root_.write("sim/board.conf", "led_mask=0x3\nusbfs_log_lines=4\n");
  sim_ = std::make_unique<UsbfsSim>(root_.path());
  sim_->setUeventSink([](const std::string&) {});
  ASSERT_EQ(plug(), "ok 1 2");
  for (int i = 0; i < 9; i++) EXPECT_EQ(sim_->close(openWidget()), 0);
  std::vector<std::string> log = sim_->operationLog("widget");
  ASSERT_EQ(log.size(), 4u);  // 18 lines written: 2 + 2 after the last halving
  EXPECT_NE(log.back().find(" CLOSE -> 0"), std::string::npos) << log.back();
  EXPECT_NE(log[2].find(" OPEN rw -> 0"), std::string::npos) << log[2];
  size_t bytes = 0;
  for (const std::string& line : log) bytes += sizeof line + line.size();
  std::string state = sim_->stateJson();
  EXPECT_NE(state.find("\"records\":1,\"log_lines\":4,\"log_bytes\":" + std::to_string(bytes)),
            std::string::npos) << state;
}

TEST_F(UsbfsSimTest, UnknownDescriptorsAreViolations) {
  uint8_t buf[4];
  usbdevfs_urb urb = {};
  urb.buffer = buf;
  EXPECT_EQ(sim_->ioctl(12345, USBDEVFS_SUBMITURB, &urb), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(sim_->close(12345), -1);
  expectedViolations_ = {"ioctl 0x550a on descriptor 12345 the usbfs does not know",
                         "close of descriptor 12345 the usbfs does not know"};
  char text[64];
  snprintf(text, sizeof text, "ioctl 0x%04x on descriptor 12345 the usbfs does not know",
           unsigned(USBDEVFS_SUBMITURB & 0xffff));
  expectedViolations_[0] = text;
}

// Presence follows the port's power line and the bus authorisation; each
// return brings a new device number and a fresh sysfs folder.
TEST_F(UsbfsSimTest, PowerLineAndAuthorisationPlugAndUnplug) {
  sim_->setPowerLines(0);
  EXPECT_EQ(sim_->command("plug widget " + fixture_ + " devpath=1.3"), "ok absent");
  EXPECT_TRUE(uevents_.empty());
  sim_->setPowerLines(1u << 2);  // port 3
  ASSERT_EQ(uevents_.size(), 1u);
  using namespace std::string_literals;
  std::string expected =
      "add@/devices/platform/zqsim/usb1/1-1.3\0ACTION=add\0"
      "DEVPATH=/devices/platform/zqsim/usb1/1-1.3\0SUBSYSTEM=usb\0MAJOR=189\0MINOR=1\0"
      "DEVNAME=bus/usb/001/002\0DEVTYPE=usb_device\0PRODUCT=1234/5678/100\0TYPE=0/0/0\0"
      "BUSNUM=001\0DEVNUM=002\0SEQNUM="s;
  EXPECT_EQ(uevents_[0].substr(0, expected.size()), expected);
  std::string sysfs = "sys/devices/platform/zqsim/usb1/1-1.3/";
  EXPECT_EQ(root_.read(sysfs + "dev"), "189:1\n");
  EXPECT_EQ(root_.read(sysfs + "devpath"), "1.3\n");
  EXPECT_EQ(root_.read(sysfs + "version"), " 2.00\n");
  EXPECT_EQ(root_.read(sysfs + "bMaxPower"), "100mA\n");
  EXPECT_EQ(root_.read(sysfs + "manufacturer"), "Acme\n");
  node_ = makeNode(1, 2);
  int fd = openWidget();
  sim_->setPowerLines(0);
  ASSERT_EQ(uevents_.size(), 2u);
  EXPECT_EQ(uevents_[1].compare(0, 7, "remove@"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/" + sysfs));
  void* out;
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_REAPURBNDELAY, &out), -1);
  EXPECT_EQ(errno, ENODEV);
  sim_->setPowerLines(0xffffffff);
  ASSERT_EQ(uevents_.size(), 3u);
  EXPECT_NE(uevents_[2].find("DEVNUM=003"), std::string::npos) << "a new device number";
  EXPECT_EQ(sim_->ioctl(fd, USBDEVFS_REAPURBNDELAY, &out), -1) << "old handles stay gone";
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(sim_->close(fd), 0);

  root_.write("sys/bus/usb/drivers/usb/usb1/authorized", "0\n");
  sim_->rereadPowerAndAuthorisation();
  ASSERT_EQ(uevents_.size(), 4u);
  EXPECT_EQ(uevents_[3].compare(0, 7, "remove@"), 0);
  root_.write("sys/bus/usb/drivers/usb/usb1/authorized", "1\n");
  sim_->rereadPowerAndAuthorisation();
  ASSERT_EQ(uevents_.size(), 5u);
  EXPECT_NE(uevents_[4].find("DEVNUM=004"), std::string::npos);
  std::vector<std::string> log = sim_->operationLog("widget");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("AUTH usb1 1 -> 0"), std::string::npos) << log.back();
}

TEST_F(UsbfsSimTest, ControlChannelServesCommandsAndWatchesThePowerState) {
  ASSERT_TRUE(sim_->startControl());
  std::string ctl = root_.path() + "/usbsim/ctl";
  auto ask = [&](const std::string& line) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ctl.c_str());
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string msg = line + "\n";
    EXPECT_EQ(write(s, msg.data(), msg.size()), ssize_t(msg.size()));
    shutdown(s, SHUT_WR);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0) reply.append(buf, size_t(n));
    close(s);
    return reply;
  };
  EXPECT_EQ(ask("plug widget " + fixture_ + " port=2"), "ok 1 2\n");
  EXPECT_EQ(ask("bogus"), "err unknown command 'bogus'\n");
  EXPECT_EQ(ask("plug widget " + fixture_), "err device 'widget' is plugged already\n");
  EXPECT_EQ(ask("log widget"), "ok 0\n");
  // The simulated GPIO rewrites sim/gpio.state; port 2's line going off
  // unplugs the device.
  root_.write("sim/gpio.state.tmp", "lines=0x00000001\n");
  std::filesystem::rename(root_.path() + "/sim/gpio.state.tmp", root_.path() + "/sim/gpio.state");
  std::string state;
  for (int i = 0; i < 2000; i++) {
    state = ask("state");
    if (state.find("\"present\":false") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(state.find("\"present\":false"), std::string::npos) << state;
  sim_->stopControl();
}

TEST_F(UsbfsSimTest, FixtureToolRefusesBadDescriptions) {
  std::string specPath = root_.path() + "/bad.json";
  std::ofstream(specPath) << R"({"configs": [{"interfaces": [{"endpoints": [{"type": "warp"}]}]}]})";
  std::string cmd = sourceDir() + "/sim/zq-usbsim build " + root_.path() + "/bad " + specPath +
                    " 2>/dev/null";
  EXPECT_NE(system(cmd.c_str()), 0);
  EXPECT_EQ(sim_->command("plug x " + root_.path() + "/nowhere").compare(0, 4, "err "), 0);
  EXPECT_EQ(sim_->command("fault widget open EWHAT"), "err unknown device 'widget'");
}

// The real path: uevents go to netlink group 1 of the sender's network
// namespace. Run in a namespace of its own, never the host's.
TEST(UsbfsSimUevent, ReachesANetlinkListenerInTheSameNamespace) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    int listener = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    struct sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = uint32_t(getpid());
    addr.nl_groups = 1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    TestRoot root;
    std::string fixture = root.path() + "/fx";
    std::string specPath = root.path() + "/spec.json";
    std::ofstream(specPath) << kWidget;
    std::string cmd = sourceDir() + "/sim/zq-usbsim build " + fixture + " " + specPath;
    if (system(cmd.c_str()) != 0) _exit(3);
    UsbfsSim sim(root.path());
    if (sim.command("plug widget " + fixture) != "ok 1 2") _exit(4);
    struct timeval tv = {2, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The kernel's own uevents of devices no namespace owns (a mount's
    // "bdi" among them) reach every namespace: only the simulator's count.
    using namespace std::string_literals;
    std::string msg;
    for (int i = 0; i < 64; i++) {
      char buf[4096];
      ssize_t n = recv(listener, buf, sizeof buf, 0);
      if (n <= 0) _exit(5);
      msg.assign(buf, size_t(n));
      if (msg.find("/zqsim/") != std::string::npos) break;
    }
    if (msg.rfind("add@/devices/platform/zqsim/usb1/1-1\0ACTION=add\0"s, 0) != 0) _exit(6);
    if (msg.find("PRODUCT=1234/5678/100") == std::string::npos) _exit(7);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of its own (not root)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zeq::sim
