#include "usbserver/urb_forwarding.h"

#include <vector>

#include "gtest/gtest.h"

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

}  // namespace
}  // namespace zeq
