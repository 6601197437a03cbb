// How transfers share an endpoint, driven against the simulated usbfs in
// this process with the reaping done by the test: isochronous IN keeps two
// sub-URBs in flight per endpoint and completes in request order, waiting
// transfers start when those before them are unlinked, the next bulk-IN
// transfer goes to the device before the previous one is answered, a
// wrapper lives until all its sub-URBs are back, read-ahead stops on empty
// answers nobody waits for but never leaves a waiting transfer without a
// URB, and read-ahead data stay with their endpoint.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/epoll_handler.h"
#include "core/tcp.h"
#include "sim/usb_device_model.h"
#include "usbserver/client_reply_for_test.h"
#include "usbserver/device_table.h"
#include "usbserver/simulated_usb_for_test.h"
#include "usbserver/urb.h"
#include "usbserver/urb_discard.h"
#include "usbserver/urb_reaping.h"
#include "usbserver/urb_submit.h"

namespace zeq {
namespace {

std::string fixtureSpecs() {
  return R"({"streamer": {"idVendor": "0x1234", "idProduct": "0x5354", "manufacturer": "Acme",
                          "product": "Streamer", "configs": [{"value": 1, "interfaces": [{"number": 0,
                          "endpoints": [{"address": "0x86", "type": "iso", "maxpacket": 1024,
                                         "model": {"model": "iso"}},
                                        {"address": "0x02", "type": "bulk",
                                         "model": {"model": "loop", "to": "0x81"}},
                                        {"address": "0x81", "type": "bulk",
                                         "model": {"model": "loop"}}]}]}]},
             "reader": {"idVendor": "0x07b3", "idProduct": "0x1826", "manufacturer": "Acme",
                        "product": "Reader", "configs": [{"value": 1, "interfaces": [{"number": 0,
                        "endpoints": [{"address": "0x81", "type": "bulk",
                                       "model": {"model": "source", "bytes": 5000}},
                                      {"address": "0x82", "type": "bulk", "model": {"model": "loop"}},
                                      {"address": "0x83", "type": "bulk",
                                       "model": {"model": "source", "bytes": 0}},
                                      {"address": "0x84", "type": "bulk",
                                       "model": {"model": "source", "bytes": 100000000}}]}]}]}})";
}

constexpr uint32_t kFinal = UMSG_SUBMIT_URB + UMSG_REPLY;

// The simulated usbfs, watched: for every URB submitted, its endpoint and
// whether a message was already waiting on the client's socket then.
class SubmitWatch : public UsbfsPort {
 public:
  SubmitWatch(UsbfsPort& inner, std::function<bool()> replyWaiting)
      : inner_(inner), replyWaiting_(std::move(replyWaiting)) {}

  int open(const char* path, int flags) override { return inner_.open(path, flags); }
  int close(int fd) override { return inner_.close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request == USBDEVFS_SUBMITURB) {
      char line[32];
      snprintf(line, sizeof line, "0x%02x %s", static_cast<usbdevfs_urb*>(arg)->endpoint,
               replyWaiting_() ? "after a reply" : "quiet");
      submits.push_back(line);
    }
    return inner_.ioctl(fd, request, arg);
  }
  void* map(int fd, size_t length) override { return inner_.map(fd, length); }
  int unmap(void* addr, size_t length) override { return inner_.unmap(addr, length); }

  std::vector<std::string> submits;

 private:
  UsbfsPort& inner_;
  std::function<bool()> replyWaiting_;
};

class UrbEndpointQueueTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }

  void SetUp() override {
    SimulatedUsbTest::SetUp();
    ASSERT_TRUE(openClientLink(fds_, conn_, handler_));
  }
  void TearDown() override {
    SimulatedUsbTest::TearDown();
    close(fds_[1]);
  }

  // The device plugged, opened and configured, owned by the test's client.
  UsbDevice& take(const std::string& name) {
    plug(name, 1);
    std::vector<UsbDevice*> records = present();
    EXPECT_EQ(records.size(), 1u);
    UsbDevice& d = records.empty() ? usbDevices[kUsbDeviceTableSize - 1] : *records[0];
    EXPECT_TRUE(d.open(O_RDWR));
    unsigned int config = 1, interface = 0;
    EXPECT_EQ(usbfs().ioctl(d.fd, USBDEVFS_SETCONFIGURATION, &config), 0);
    EXPECT_EQ(usbfs().ioctl(d.fd, USBDEVFS_CLAIMINTERFACE, &interface), 0);
    d.state = USB_IN_USE;
    d.owner = &handler_;
    return d;
  }

  void request(uint32_t word0, uint32_t type, uint32_t id, const std::vector<uint8_t>& payload) {
    ASSERT_EQ(write(fds_[1], payload.data(), payload.size()), ssize_t(payload.size()));
    UsbRequestHeader header = {word0, type, id, uint32_t(payload.size())};
    switch (type) {
      case UMSG_SUBMIT_URB: ASSERT_EQ(submitUrb(&handler_, header), 0); break;
      case UMSG_UNLINK_URB: ASSERT_EQ(unlinkUrbRequest(&handler_, header), 0); break;
      default: ASSERT_EQ(abortEndpointRequest(&handler_, header), 0); break;
    }
  }

  std::vector<uint8_t> urbHeader(UsbDevice& d, int endpoint, int type, uint32_t inLength, uint32_t outLength) {
    std::vector<uint8_t> head = {uint8_t(d.index()), uint8_t(d.port), uint8_t(endpoint), uint8_t(type),
                                 0, 0, 0, 0, 0, 0, 0, 0};
    writeBe32(&head[4], inLength);
    writeBe32(&head[8], outLength);
    return head;
  }

  // An isochronous IN request of |packets| packets of |length| bytes.
  void isoIn(UsbDevice& d, uint32_t id, int packets, int length) {
    std::vector<uint8_t> payload = urbHeader(d, 0x86, WIRE_ISO, uint32_t(packets * length), 0);
    for (int k = 0; k < packets; k++) {
      uint8_t e[kIsoPacketDescriptorSize] = {0, 0, 0, 0, 0, 0, 0, 0, uint8_t(length), uint8_t(length >> 8)};
      payload.insert(payload.end(), e, e + sizeof e);
    }
    request(uint32_t(packets) << 8 | uint8_t(id), UMSG_SUBMIT_URB, id, payload);
  }

  void bulk(UsbDevice& d, uint32_t id, int endpoint, uint32_t inLength, const std::vector<uint8_t>& out = {}) {
    std::vector<uint8_t> payload = urbHeader(d, endpoint, WIRE_BULK, inLength, uint32_t(out.size()));
    payload.insert(payload.end(), out.begin(), out.end());
    request(0, UMSG_SUBMIT_URB, id, payload);
  }

  void unlink(uint32_t id) {
    std::vector<uint8_t> payload(4);
    writeBe32(payload.data(), id);
    request(0, UMSG_UNLINK_URB, 900 + id, payload);
    Reply r = readReply();
    EXPECT_EQ(r.id, 900 + id);
    EXPECT_EQ(r.status, 0u);
  }

  // Reaps one completed URB, as the owner's thread does, waiting up to two
  // seconds for one: true when there was one.
  bool reapOne(UsbDevice& d) {
    for (int spins = 0; spins < 2000; spins++) {
      sim_->runTimers();
      usbdevfs_urb* urb = nullptr;
      if (usbfs().ioctl(d.fd, USBDEVFS_REAPURBNDELAY, &urb) == 0) {
        EXPECT_EQ(handleReapedUrb(d.index(), urb), 0) << "reaped out of order";
        return true;
      }
      EXPECT_EQ(errno, EAGAIN);
      usleep(1000);
    }
    return false;
  }

  // Reaps what is complete now (timed transfers are not waited for) until
  // the device has nothing more; a device that never goes quiet fails.
  int reapReady(UsbDevice& d) {
    constexpr int kEnough = 1000;
    int n = 0;
    for (; n < kEnough; n++) {
      usbdevfs_urb* urb = nullptr;
      if (usbfs().ioctl(d.fd, USBDEVFS_REAPURBNDELAY, &urb) != 0) return n;
      EXPECT_EQ(handleReapedUrb(d.index(), urb), 0);
    }
    ADD_FAILURE() << "URBs are still coming back after " << n << " reaps";
    return n;
  }

  bool replyWaiting() {
    struct pollfd p = {fds_[1], POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  Reply readReply() { return readClientReply(fds_[1]); }

  // The "SUBMIT <ep> ..." lines of the device's log, in their order, and
  // the most sub-URBs of |endpoint| the device held at any time.
  std::vector<std::string> submits(const std::string& device, const std::string& endpoint) {
    std::vector<std::string> out;
    for (const std::string& line : log(device)) {
      size_t at = line.find("SUBMIT " + endpoint + " ");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  int mostInFlight(const std::string& device, const std::string& endpoint) {
    int now = 0, most = 0;
    for (const std::string& line : log(device)) {
      if (line.find("SUBMIT " + endpoint + " ") != std::string::npos && line.find("-> 0") != std::string::npos) {
        most = std::max(most, ++now);
      }
      if (line.find("REAP " + endpoint + " ") != std::string::npos) now--;
    }
    return most;
  }

  static int readAheads(UsbDevice& d) {
    int n = 0;
    for (auto& p : d.urbList) n += (p.get()->state & URB_PREFETCHER) != 0;
    return n;
  }

  int fds_[2] = {-1, -1};
  TcpConnection conn_{nullptr, nullptr, -1};
  EpollHandler handler_ = {};
};

TEST_F(UrbEndpointQueueTest, IsochronousInKeepsTwoSubUrbsInFlightAndCompletesInRequestOrder) {
  UsbDevice& d = take("streamer");
  // Four one-piece transfers: two go to the device, two wait.
  for (uint32_t id = 1; id <= 4; id++) isoIn(d, id, 4, 8);
  EXPECT_EQ(submits("streamer", "0x86").size(), 2u);
  std::vector<uint32_t> order;
  while (order.size() < 4 && reapOne(d)) {
    while (replyWaiting()) {
      Reply r = readReply();
      EXPECT_EQ(r.type, kFinal);
      EXPECT_EQ(r.status, 0u);
      EXPECT_EQ(r.word0, 4u << 8 | r.id) << "packet count and tag";
      EXPECT_EQ(r.length, 4u * kIsoPacketDescriptorSize + 32u);
      order.push_back(r.id);
    }
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(mostInFlight("streamer", "0x86"), 2);

  // A transfer in three fragments keeps its own two in flight; the next
  // transfer starts only once its last fragment went out.
  d.isoFragments = 1;
  const size_t before = submits("streamer", "0x86").size();
  isoIn(d, 5, 70, 8);
  isoIn(d, 6, 8, 8);
  std::vector<std::string> types;
  while (types.size() < 4 && reapOne(d)) {
    while (replyWaiting()) {
      Reply r = readReply();
      EXPECT_EQ(r.status, 0u);
      types.push_back(std::to_string(r.id) + (r.type == kFinal ? " final " : " partial ") +
                      std::to_string(r.word0 >> 8));
    }
  }
  EXPECT_EQ(types, (std::vector<std::string>{"5 partial 32", "5 partial 32", "5 final 6", "6 final 8"}));
  std::vector<std::string> all = submits("streamer", "0x86");
  ASSERT_EQ(all.size(), before + 4);
  EXPECT_NE(all[before + 2].find("pk=6"), std::string::npos) << all[before + 2];
  EXPECT_NE(all[before + 3].find("pk=8"), std::string::npos) << all[before + 3];
  EXPECT_EQ(mostInFlight("streamer", "0x86"), 2);
  EXPECT_TRUE(d.urbList.empty());
}

TEST_F(UrbEndpointQueueTest, AnUnlinkedIsochronousTransferMakesRoomAndIsFreedOnlyWhenAllItsSubUrbsAreBack) {
  UsbDevice& d = take("streamer");
  // Isochronous: the unlinked transfer's discarded sub-URB comes back
  // first, and the waiting one takes its place at that moment.
  isoIn(d, 1, 4, 8);
  isoIn(d, 2, 4, 8);
  isoIn(d, 3, 4, 8);
  ASSERT_EQ(submits("streamer", "0x86").size(), 2u);
  unlink(2);
  EXPECT_EQ(submits("streamer", "0x86").size(), 2u) << "the discarded sub-URB still holds the endpoint";
  ASSERT_TRUE(reapOne(d));
  EXPECT_EQ(submits("streamer", "0x86").size(), 3u);
  std::vector<uint32_t> done;
  while (done.size() < 2 && reapOne(d)) {
    while (replyWaiting()) done.push_back(readReply().id);
  }
  EXPECT_EQ(done, (std::vector<uint32_t>{1, 3}));

  // A transfer with two fragments in flight stays until both are back.
  d.isoFragments = 1;
  isoIn(d, 4, 64, 8);
  unlink(4);
  ASSERT_EQ(d.urbList.size(), 1u);
  ASSERT_TRUE(reapOne(d));
  EXPECT_EQ(d.urbList.size(), 1u) << "one discarded fragment is still with the device";
  ASSERT_TRUE(reapOne(d));
  EXPECT_TRUE(d.urbList.empty());
  EXPECT_FALSE(replyWaiting()) << "an unlinked transfer gets no completion";

}

TEST_F(UrbEndpointQueueTest, ABulkInTransferWaitingBehindAnUnlinkedOneStarts) {
  UsbDevice& d = take("streamer");
  bulk(d, 7, 0x81, 64);
  bulk(d, 8, 0x81, 64);
  EXPECT_EQ(submits("streamer", "0x81").size(), 1u);
  unlink(7);
  EXPECT_EQ(reapReady(d), 1);
  bulk(d, 9, 0x02, 0, {'h', 'i'});
  std::vector<uint32_t> ids;
  while (ids.size() < 2) {
    while (!replyWaiting() && reapOne(d)) {
    }
    ASSERT_TRUE(replyWaiting()) << "the waiting transfer never started";
    Reply r = readReply();
    ids.push_back(r.id);
    EXPECT_EQ(r.type, kFinal);
    EXPECT_EQ(r.status, 0u);
    if (r.id == 8) {
      EXPECT_EQ(r.data, (std::vector<uint8_t>{'h', 'i'}));
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(submits("streamer", "0x81").size(), 2u);
  EXPECT_TRUE(d.urbList.empty());
}

TEST_F(UrbEndpointQueueTest, TheNextBulkInTransferGoesToTheDeviceBeforeThePreviousOneIsAnswered) {
  UsbDevice& d = take("streamer");
  SubmitWatch watch(*sim_, [this] { return replyWaiting(); });
  setUsbfsForTest(&watch);
  std::vector<std::string> got;
  // Reaps one URB at a time with the socket emptied before, so that the
  // watch sees whether the reap answered a transfer before it submitted.
  auto reapUntil = [&](size_t replies) {
    for (int spins = 0; spins < 20 && got.size() < replies; spins++) {
      while (replyWaiting()) {
        Reply r = readReply();
        EXPECT_EQ(r.type, kFinal);
        got.push_back(std::to_string(r.id) + " " + std::to_string(r.status) + " " +
                      std::to_string(int32_t(r.error)) + " " + std::string(r.data.begin(), r.data.end()));
      }
      if (got.size() < replies) reapOne(d);
    }
  };
  bulk(d, 1, 0x81, 64);
  bulk(d, 2, 0x81, 64);
  bulk(d, 3, 0x81, 64);
  bulk(d, 11, 0x02, 0, {'o', 'n', 'e'});
  reapUntil(2);
  // The short packet ended transfer 1; transfer 2 was with the device
  // before 1's completion was written.
  EXPECT_EQ(watch.submits, (std::vector<std::string>{"0x81 quiet", "0x02 quiet", "0x81 quiet"}));

  // A next transfer that cannot start is answered after the one before it.
  bulk(d, 12, 0x02, 0, {'t', 'w', 'o'});
  command("fault streamer submit ENOMEM once");
  reapUntil(5);
  EXPECT_EQ(got, (std::vector<std::string>{"11 0 0 ", "1 0 0 one", "12 0 0 ", "2 0 0 two",
                                           "3 3 -12 "}));
  EXPECT_TRUE(d.urbList.empty());
  setUsbfsForTest(sim_.get());
}

TEST_F(UrbEndpointQueueTest, QueuedTransfersAreBoundedPerDevice) {
  UsbDevice& d = take("streamer");
  // Bulk IN of 1 MiB (16 sub-URBs each) on an endpoint that has no data:
  // the first runs, the others wait, until the device's bound is reached.
  const int fit = kMaxQueuedSubUrbs / 16;
  for (int id = 1; id <= fit; id++) bulk(d, uint32_t(id), 0x81, 1 << 20);
  EXPECT_FALSE(replyWaiting()) << "every one of them was taken";
  EXPECT_EQ(d.subUrbEntries, kMaxQueuedSubUrbs);
  bulk(d, 9000, 0x81, 1 << 20);
  ASSERT_TRUE(replyWaiting());
  Reply r = readReply();
  EXPECT_EQ(r.id, 9000u);
  EXPECT_EQ(r.status, uint32_t(USTAT_FAILED));
  EXPECT_EQ(r.error, uint32_t(UERR_NO_MEMORY));
  // OUT data of a refused request are read and dropped: the next request
  // is understood.
  bulk(d, 9001, 0x02, 0, std::vector<uint8_t>(100, 7));
  r = readReply();
  EXPECT_EQ(r.id, 9001u);
  EXPECT_EQ(r.error, uint32_t(UERR_NO_MEMORY));
  // A waiting one unlinked makes room again.
  unlink(2);
  bulk(d, 9002, 0x81, 1 << 20);
  EXPECT_FALSE(replyWaiting());
  EXPECT_EQ(d.subUrbEntries, kMaxQueuedSubUrbs);
  EXPECT_EQ(d.urbCount, fit);
}

TEST_F(UrbEndpointQueueTest, ReadAheadStopsOnEmptyAnswersNobodyWaitsFor) {
  UsbDevice& d = take("reader");
  // The first request starts eight read-ahead URBs; the source has 5000
  // bytes, so two bring data and the rest, and every later one, come back
  // empty.
  bulk(d, 1, 0x81, 64);
  EXPECT_EQ(submits("reader", "0x81").size(), 8u);
  EXPECT_EQ(submits("reader", "0x81")[0], "SUBMIT 0x81 bulk 3072 -> 0");
  reapReady(d);
  ASSERT_TRUE(replyWaiting());
  Reply r = readReply();
  EXPECT_EQ(r.id, 1u);
  ASSERT_EQ(r.data.size(), 64u);
  EXPECT_EQ(r.data[63], sim::patternByte(63));
  EXPECT_EQ(readAheads(d), 0) << "no read-ahead is asked again for nothing";
  EXPECT_EQ(submits("reader", "0x81").size(), 10u) << "the two that brought data were asked once more";
  // The next request is answered from the queue at once and tops the
  // read-ahead up again; with nobody waiting it stops again.
  bulk(d, 2, 0x81, 100);
  ASSERT_TRUE(replyWaiting());
  r = readReply();
  EXPECT_EQ(r.id, 2u);
  ASSERT_EQ(r.data.size(), 100u);
  EXPECT_EQ(r.data[0], sim::patternByte(64));
  EXPECT_EQ(readAheads(d), 8);
  reapReady(d);
  EXPECT_EQ(readAheads(d), 0);
  EXPECT_EQ(submits("reader", "0x81").size(), 18u);
  EXPECT_EQ(d.queuedBytes, 5000 - 164);
}

TEST_F(UrbEndpointQueueTest, ReadAheadOfADeviceThatKeepsSendingStopsAtItsBound) {
  UsbDevice& d = take("reader");
  bulk(d, 1, 0x84, 64);
  EXPECT_LT(reapReady(d), 200) << "read-ahead must stop while nobody asks for the data";
  ASSERT_TRUE(replyWaiting());
  EXPECT_EQ(readReply().data.size(), 64u);
  EXPECT_EQ(readAheads(d), 0);
  const int held = d.readAheadBytes(0x84);
  EXPECT_GE(held, 256 * 1024 - 64);
  EXPECT_LE(held, 256 * 1024 + 8 * 3072);
  // The queued data are served in order; the next request starts it again.
  bulk(d, 2, 0x84, 100);
  ASSERT_TRUE(replyWaiting());
  Reply r = readReply();
  ASSERT_EQ(r.data.size(), 100u);
  EXPECT_EQ(r.data[0], sim::patternByte(64));
  EXPECT_EQ(readAheads(d), 8);
  reapReady(d);
  EXPECT_EQ(readAheads(d), 0);
}

TEST_F(UrbEndpointQueueTest, AWaitingTransferKeepsItsReadAheadRunningOrGetsItsError) {
  UsbDevice& d = take("reader");
  // An endpoint that answers nothing, at once: while a transfer waits the
  // read-ahead URBs are asked again; once it is unlinked they stop.
  bulk(d, 1, 0x83, 0x10000);
  for (int i = 0; i < 24; i++) ASSERT_TRUE(reapOne(d));
  EXPECT_EQ(readAheads(d), 8);
  EXPECT_FALSE(replyWaiting());
  unlink(1);
  EXPECT_EQ(reapReady(d), 8);
  EXPECT_TRUE(d.urbList.empty());

  // A halt ends every read-ahead URB: the waiting transfer gets the error
  // instead of waiting for ever, and data that came before stay queued.
  command("feed reader 0x82 0102030405");
  bulk(d, 2, 0x82, 0x10000);
  reapReady(d);
  EXPECT_EQ(d.queuedBytes, 5);
  EXPECT_FALSE(replyWaiting()) << "5 bytes do not yet serve 64 KiB";
  EXPECT_EQ(readAheads(d), 8);
  command("stall reader 0x82");
  reapReady(d);
  ASSERT_TRUE(replyWaiting());
  Reply r = readReply();
  EXPECT_EQ(r.id, 2u);
  EXPECT_EQ(r.type, kFinal);
  EXPECT_EQ(r.status, uint32_t(USTAT_FAILED));
  EXPECT_EQ(r.error, uint32_t(-EPIPE));
  EXPECT_TRUE(d.urbList.empty());
  EXPECT_EQ(d.queuedBytes, 5);
  unsigned int endpoint = 0x82;
  ASSERT_EQ(usbfs().ioctl(d.fd, USBDEVFS_CLEAR_HALT, &endpoint), 0);
  bulk(d, 3, 0x82, 5);
  ASSERT_TRUE(replyWaiting());
  r = readReply();
  EXPECT_EQ(r.id, 3u);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(UrbEndpointQueueTest, ATransferWaitingForTheDeviceJoinsTheReadAheadOnceThatRuns) {
  UsbDevice& d = take("reader");
  // The read-ahead cannot start for the first two requests: the first goes
  // to the device itself, the second waits behind it.
  command("fault reader submit ENOMEM once");
  bulk(d, 1, 0x82, 4);
  command("fault reader submit ENOMEM once");
  bulk(d, 2, 0x82, 4);
  EXPECT_EQ(readAheads(d), 0);
  bulk(d, 3, 0x82, 4);
  EXPECT_EQ(readAheads(d), 8);
  command("feed reader 0x82 616161616262626263636363");
  std::vector<std::string> got;
  for (int spins = 0; spins < 10 && got.size() < 3; spins++) {
    reapReady(d);
    while (replyWaiting()) {
      Reply r = readReply();
      EXPECT_EQ(r.type, kFinal);
      got.push_back(std::to_string(r.id) + " " + std::string(r.data.begin(), r.data.end()));
    }
  }
  // The device's data reach the requests in their order.
  EXPECT_EQ(got, (std::vector<std::string>{"1 aaaa", "2 bbbb", "3 cccc"}));
}

TEST_F(UrbEndpointQueueTest, ReadAheadDataStayWithTheirEndpoint) {
  UsbDevice& d = take("reader");
  // Both endpoints read ahead: 0x81 its pattern, 0x82 what was fed.
  command("feed reader 0x82 6262626262626262626262626262626262626262");
  bulk(d, 1, 0x81, 64);
  reapReady(d);
  bulk(d, 2, 0x82, 16);
  reapReady(d);
  bulk(d, 3, 0x81, 100);
  bulk(d, 4, 0x82, 4);
  std::vector<uint8_t> pattern(100);
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = sim::patternByte(64 + i);
  const std::vector<uint8_t> fed(16, 'b');
  std::vector<std::vector<uint8_t>> expected = {{}, {}, fed, pattern, {'b', 'b', 'b', 'b'}};
  for (uint32_t id = 1; id <= 4; id++) {
    ASSERT_TRUE(replyWaiting()) << "transfer " << id;
    Reply r = readReply();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.status, 0u);
    if (id == 1) {
      ASSERT_EQ(r.data.size(), 64u);
      EXPECT_EQ(r.data[0], sim::patternByte(0));
    } else {
      EXPECT_EQ(r.data, expected[id]) << "transfer " << id;
    }
  }
  EXPECT_EQ(d.readAheadBytes(0x81), 5000 - 164);
  EXPECT_EQ(d.readAheadBytes(0x82), 0);
  EXPECT_EQ(d.queuedBytes, 5000 - 164);

  // A flush drops the data of every endpoint: the next request waits for
  // new data.
  command("feed reader 0x82 63636363");
  reapReady(d);
  EXPECT_EQ(d.readAheadBytes(0x82), 4);
  d.flushReadAhead();
  EXPECT_EQ(d.queuedBytes, 0);
  EXPECT_EQ(d.readAheadBytes(0x81), 0);
  EXPECT_EQ(d.readAheadBytes(0x82), 0);
  bulk(d, 5, 0x81, 8);
  EXPECT_FALSE(replyWaiting());
}

}  // namespace
}  // namespace zeq
