// Bulk transfers through buffers mapped from the usbfs fd, as on the
// products whose server keeps MinMMap: the device's OUT data is read from
// the client straight into mapped buffers, IN data returns from them intact
// in 64 KiB pieces, and the mappings are pooled and given back on close;
// the kibibyte counters follow both directions.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/epoll_handler.h"
#include "core/tcp.h"
#include "usbserver/client_reply_for_test.h"
#include "usbserver/device_table.h"
#include "usbserver/simulated_usb_for_test.h"
#include "usbserver/urb.h"
#include "usbserver/urb_reaping.h"
#include "usbserver/urb_submit.h"

namespace zeq {
namespace {

std::string fixtureSpecs() {
  return R"({"looper": {"idVendor": "0x1234", "idProduct": "0x4c50", "manufacturer": "Acme",
                        "product": "Looper", "configs": [{"value": 1, "interfaces": [{"number": 0,
                        "endpoints": [{"address": "0x02", "type": "bulk",
                                       "model": {"model": "loop", "to": "0x81"}},
                                      {"address": "0x81", "type": "bulk",
                                       "model": {"model": "loop"}}]}]}]}})";
}

class MappedUrbBuffersTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }

  void SetUp() override {
    SimulatedUsbTest::SetUp();
    savedMinMMap_ = MinMMap;
    MinMMap = 2048;
    ASSERT_TRUE(openClientLink(fds_, conn_, handler_));
  }
  void TearDown() override {
    MinMMap = savedMinMMap_;
    close(fds_[1]);
    SimulatedUsbTest::TearDown();
  }

  // The client's submit request: header and OUT data on the peer's end,
  // then the handler runs.
  void submit(UsbDevice& d, uint32_t id, int endpoint, uint32_t inLength, const std::vector<uint8_t>& out) {
    uint8_t head[kUrbHeaderSize] = {uint8_t(d.index()), uint8_t(d.port), uint8_t(endpoint), WIRE_BULK};
    writeBe32(head + 4, inLength);
    writeBe32(head + 8, uint32_t(out.size()));
    std::vector<uint8_t> bytes(head, head + sizeof head);
    bytes.insert(bytes.end(), out.begin(), out.end());
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    UsbRequestHeader request = {0x5a, UMSG_SUBMIT_URB, id, uint32_t(bytes.size())};
    ASSERT_EQ(submitUrb(&handler_, request), 0);
  }

  // Reaps what the device completed, as the owner's thread does.
  int reapAll(UsbDevice& d) {
    int n = 0;
    for (int spins = 0; spins < 2000; spins++) {
      usbdevfs_urb* urb = nullptr;
      if (usbfs().ioctl(d.fd, USBDEVFS_REAPURBNDELAY, &urb) != 0) {
        if (errno != EAGAIN) break;
        if (n > 0) break;
        usleep(1000);
        continue;
      }
      EXPECT_EQ(handleReapedUrb(d.index(), urb), 0);
      n++;
    }
    return n;
  }

  Reply readReply() { return readClientReply(fds_[1]); }

  int mappings(const std::string& device, const std::string& op) {
    int n = 0;
    for (const std::string& line : log(device)) n += line.find(" " + op + " ") != std::string::npos;
    return n;
  }

  int savedMinMMap_ = 0;
  int fds_[2] = {-1, -1};
  TcpConnection conn_{nullptr, nullptr, -1};
  EpollHandler handler_ = {};
};

TEST_F(MappedUrbBuffersTest, BulkOutAndInThroughMappedBuffersArriveIntact) {
  plug("looper", 1);
  std::vector<UsbDevice*> records = present();
  ASSERT_EQ(records.size(), 1u);
  UsbDevice& d = *records[0];
  ASSERT_TRUE(d.open(O_RDWR));
  unsigned int config = 1, interface = 0;
  ASSERT_EQ(usbfs().ioctl(d.fd, USBDEVFS_SETCONFIGURATION, &config), 0);
  ASSERT_EQ(usbfs().ioctl(d.fd, USBDEVFS_CLAIMINTERFACE, &interface), 0);
  d.state = USB_IN_USE;
  d.owner = &handler_;

  // One piece of 64 KiB and a rest of 4464 bytes, both at least MinMMap.
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + i / 251);
  const uint32_t sentBefore = urbSentKiB, receivedBefore = urbReceivedKiB;
  submit(d, 11, 0x02, 0, data);
  ASSERT_GE(reapAll(d), 1);
  Reply out = readReply();
  EXPECT_EQ(out.type, uint32_t(UMSG_SUBMIT_URB + UMSG_REPLY));
  EXPECT_EQ(out.id, 11u);
  EXPECT_EQ(out.status, 0u);
  EXPECT_EQ(out.length, 0u);
  const int mappedAfterOut = mappings("looper", "MMAP");
  EXPECT_EQ(mappedAfterOut, 2) << "each OUT piece in a mapping of its own";
  EXPECT_EQ(d.pooledMappings(), 2) << "both given back to the pool";

  // 65536 and 4464 bytes count 64 and 4 KiB, each piece rounded alone.
  EXPECT_EQ(urbSentKiB - sentBefore, 68u);
  EXPECT_EQ(urbReceivedKiB, receivedBefore);
  submit(d, 12, 0x81, uint32_t(data.size()), {});
  std::vector<uint8_t> got;
  std::vector<uint32_t> types;
  while (types.empty() || types.back() != uint32_t(UMSG_SUBMIT_URB + UMSG_REPLY)) {
    // One reap pass may complete several pieces; their replies queue up.
    uint8_t peek;
    if (recv(fds_[1], &peek, 1, MSG_PEEK | MSG_DONTWAIT) != 1) {
      ASSERT_GE(reapAll(d), 1) << "a completion is missing; last operation: " << log("looper").back();
    }
    Reply in = readReply();
    ASSERT_EQ(in.id, 12u);
    ASSERT_EQ(in.status, 0u) << in.error;
    types.push_back(in.type);
    got.insert(got.end(), in.data.begin(), in.data.end());
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{UMSG_URB_PARTIAL, UMSG_SUBMIT_URB + UMSG_REPLY}));
  EXPECT_EQ(urbReceivedKiB - receivedBefore, 68u);
  EXPECT_EQ(urbSentKiB - sentBefore, 68u);
  EXPECT_TRUE(got == data) << "the looped data differ: " << got.size() << " bytes back";
  // The IN pieces were served from the pooled mappings of the same sizes.
  EXPECT_EQ(mappings("looper", "MMAP"), mappedAfterOut);
  EXPECT_TRUE(d.urbList.empty());

  d.owner = nullptr;
  d.state = USB_AVAILABLE;
  d.close();
  EXPECT_EQ(d.pooledMappings(), 0);
  EXPECT_EQ(mappings("looper", "MUNMAP"), mappedAfterOut) << "closing gives every mapping back";
}

}  // namespace
}  // namespace zeq
