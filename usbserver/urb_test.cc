#include "usbserver/urb.h"

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "usbserver/device_table.h"
#include "usbserver/urb_reaping.h"

namespace zeq {
namespace {

std::vector<int> lengths(const std::vector<SubUrbPlan>& plan) {
  std::vector<int> out;
  for (const SubUrbPlan& p : plan) out.push_back(p.length);
  return out;
}

TEST(UrbSplit, BulkIsCutIntoPiecesOtherTransfersStayWhole) {
  struct Case {
    int type;
    uint32_t length;
    int maxPiece;
    bool videoStream;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {WIRE_BULK, 0, 0x10000, false, {0}},  // one empty sub-URB
      {WIRE_BULK, 1, 0x10000, false, {1}},
      {WIRE_BULK, 0xFFFF, 0x10000, false, {0xFFFF}},
      {WIRE_BULK, 0x10000, 0x10000, false, {0x10000}},
      {WIRE_BULK, 0x10001, 0x10000, false, {0x10000, 1}},
      {WIRE_BULK, 0x30000, 0x18000, false, {0x18000, 0x18000}},
      {WIRE_BULK, 0x30000, 0x10000, true, {0x30000}},  // a video stream stays whole
      {WIRE_INTERRUPT, 0x30000, 0x10000, false, {0x30000}},
      {WIRE_INTERRUPT, 0, 0x10000, false, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lengths(planSubUrbs(c.type, c.length, c.maxPiece, c.videoStream)), c.expected)
        << c.type << " " << c.length << " " << c.maxPiece;
  }
  // A megabyte in 64 KiB pieces.
  std::vector<SubUrbPlan> mega = planSubUrbs(WIRE_BULK, 1u << 20, 0x10000, false);
  ASSERT_EQ(mega.size(), 16u);
  for (const SubUrbPlan& p : mega) EXPECT_EQ(p.length, 0x10000);
}

// The split a submit uses without a list is the planned one, piece by piece.
TEST(UrbSplit, SplitWithoutAListMatchesThePlan) {
  const struct {
    int type;
    uint32_t length;
    int maxPiece;
    bool videoStream;
  } cases[] = {{WIRE_BULK, 0, 0x10000, false},       {WIRE_BULK, 1, 0x10000, false},
               {WIRE_BULK, 0x10001, 0x10000, false}, {WIRE_BULK, 0x30000, 0x18000, false},
               {WIRE_BULK, 0x30000, 0x10000, true},  {WIRE_BULK, 0x30000, 0, false},
               {WIRE_INTERRUPT, 8, 0x10000, false},  {WIRE_BULK, 1u << 20, 0x10000, false}};
  for (const auto& c : cases) {
    const SubUrbSplit split = splitSubUrbs(c.type, c.length, c.maxPiece, c.videoStream);
    std::vector<int> pieces;
    for (int i = 0; i < split.count(); i++) pieces.push_back(split.lengthOf(i));
    EXPECT_EQ(pieces, lengths(planSubUrbs(c.type, c.length, c.maxPiece, c.videoStream))) << c.length;
  }
}

// A freed wrapper is kept by its record and comes back as the next
// transfer's, clean and counted once, with its plain sub-URB entries.
TEST(UrbReuse, AFreedWrapperIsTheNextTransfersClean) {
  UsbDevice& d = usbDevices[0];
  d.init(USB_AVAILABLE);
  const uint8_t in[kUrbHeaderSize] = {0, 1, 0x81, WIRE_BULK, 0, 0, 0x10, 0, 0, 0, 0, 0};
  const uint8_t out[kUrbHeaderSize] = {0, 1, 0x02, WIRE_INTERRUPT, 0, 0, 0, 0, 0, 0, 0, 8};
  const int countBefore = d.urbCount, entriesBefore = d.subUrbEntries;
  sUrb* first;
  usbdevfs_urb* firstEntry;
  {
    NewUrb a(d, 0, UsbRequestHeader{0x07, UMSG_SUBMIT_URB, 41, 0}, in);
    firstEntry = a->addSubUrb(0);
    ASSERT_NE(firstEntry, nullptr);
    firstEntry->buffer_length = 4096;
    firstEntry->status = -71;
    a->state |= URB_BUSY | URB_ERROR;
    a->next = a->completed = 1;
    first = appendUrb(d, std::move(a));
  }
  EXPECT_EQ(d.urbCount, countBefore + 1);
  EXPECT_EQ(d.subUrbEntries, entriesBefore + 1);
  freeUrb(d, first);
  EXPECT_TRUE(d.urbList.empty());
  EXPECT_EQ(d.urbCount, countBefore);
  EXPECT_EQ(d.subUrbEntries, entriesBefore);
  NewUrb b(d, 0, UsbRequestHeader{0x09, UMSG_SUBMIT_URB, 42, 0}, out);
  EXPECT_EQ(b.get(), first) << "the kept wrapper is reused";
  EXPECT_EQ(b->id, 42u);
  EXPECT_EQ(b->word0, 0x09u);
  EXPECT_EQ(b->endpoint, 0x02);
  EXPECT_EQ(b->wireType, WIRE_INTERRUPT);
  EXPECT_FALSE(b->in);
  EXPECT_EQ(b->state, uint32_t(URB_PREPARED));
  EXPECT_EQ(b->next + b->completed + b->inFlight + b->count(), 0);
  usbdevfs_urb* entry = b->addSubUrb(0);
  EXPECT_EQ(entry, firstEntry) << "the plain entry is reused";
  EXPECT_EQ(entry->status, 0);
  EXPECT_EQ(entry->buffer_length, 0);
  EXPECT_EQ(d.urbCount, countBefore + 1);
  d.init(USB_EMPTY);
}

TEST(UrbCounters, OnlyTransfersOver512BytesCountRoundedToTheNearestKiB) {
  const struct {
    int length;
    uint32_t kib;
  } cases[] = {{-1, 0},   {0, 0},    {1, 0},    {511, 0},    {512, 0},    {513, 1},
               {1023, 1}, {1535, 1}, {1536, 2}, {65536, 64}, {65535, 64}, {1 << 20, 1024}};
  for (const auto& c : cases) EXPECT_EQ(transferKiB(c.length), c.kib) << c.length;
}

// A reaped bulk-IN sub-URB adds its actual length, not its buffer's, to the
// received counter; the sent counter stays.
TEST(UrbCounters, AReapedInTransferCountsItsActualLength) {
  UsbDevice& d = usbDevices[0];
  d.init(USB_AVAILABLE);
  const uint32_t sentBefore = urbSentKiB, receivedBefore = urbReceivedKiB;
  for (int actual : {1500, 300}) {
    const uint8_t header[kUrbHeaderSize] = {0, 1, 0x81, WIRE_BULK, 0, 0, 0x07, 0x08, 0, 0, 0, 0};
    UsbRequestHeader request = {0x01, 0, 7, 0};
    auto owned = std::make_unique<sUrb>(&d, 0, request, header);
    sUrb* w = owned.get();
    usbdevfs_urb* u = w->addSubUrb(0);
    ASSERT_NE(u, nullptr);
    u->buffer_length = 1800;  // below MinMMap: a heap buffer
    u->buffer = malloc(size_t(u->buffer_length));
    u->actual_length = actual;
    u->usercontext = w;
    w->next = 1;
    w->inFlight = 1;
    w->state |= URB_BUSY;
    d.urbList.push_back(std::move(owned));
    EXPECT_EQ(handleReapedUrb(0, u), 0);
    EXPECT_TRUE(d.urbList.empty()) << "the completed wrapper is freed";
  }
  EXPECT_EQ(urbReceivedKiB - receivedBefore, 1u) << "1500 bytes are 1 KiB, 300 bytes nothing";
  EXPECT_EQ(urbSentKiB, sentBefore);
  d.init(USB_EMPTY);
}

TEST(UrbStateText, NamesEveryBitAndStaysWithin96Characters) {
  EXPECT_EQ(urbStateText(nullptr), "Error!");
  const uint8_t header[kUrbHeaderSize] = {0, 1, 0x02, WIRE_BULK, 0, 0, 0, 0, 0, 0, 0, 0};
  sUrb w(&usbDevices[1], 1, UsbRequestHeader{}, header);
  const struct {
    uint32_t state;
    std::string text;
  } cases[] = {
      {0, ""},
      {URB_PREPARED, "Prepared "},
      {URB_PREPARED | URB_BUSY, "Prepared Busy "},
      {URB_SENT | URB_DONE | URB_ABORT, "Sent Done Abort "},
      {URB_DISCARDED | URB_ERROR, "Discarded Error "},
      {URB_PREFETCHER | URB_PREFETCH_WAIT, "Prefetcher PrefetchWait "},
      {0x20 | URB_BUSY | 0x80000000u, "Busy Unknown Unknown "},
      {URB_PREPARED | URB_BUSY | URB_SENT | URB_DISCARDED | URB_DONE | URB_PREFETCHER | URB_PREFETCH_WAIT |
           URB_ERROR | URB_ABORT,
       "Prepared Busy Sent Discarded Done Prefetcher PrefetchWait Error Abort "},
  };
  for (const auto& c : cases) {
    w.state = c.state;
    EXPECT_EQ(urbStateText(&w), c.text) << std::hex << c.state;
  }
  // Every bit set: the text is cut before a name that would not fit.
  w.state = 0xFFFFFFFFu;
  std::string all = urbStateText(&w);
  EXPECT_LE(all.size(), 96u);
  EXPECT_GT(all.size(), 96u - sizeof "PrefetchWait ");
  EXPECT_EQ(all.rfind("Prepared Busy Sent Discarded Done Unknown ", 0), 0u) << all;
  EXPECT_EQ(all.back(), ' ');
}

}  // namespace
}  // namespace zeq
