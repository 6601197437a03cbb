// Bounded fuzzing of the SLP request reader under the sanitizers: random
// datagrams, and requests of the test client (tests/slpclient) cut at every
// length, with flipped bytes and with length fields pointing past the end.
// Exactly-sized copies let the sanitizers see any read past a datagram.
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/datagram_fuzz_for_test.h"
#include "services/slp_message.h"

namespace zeq {
namespace {

// Written by tests/slpclient: a v1 address request, a v1 plain request and
// a v2 request.
const char* const kRequests[] = {
    "010100870000656e006a123400000077736572766963653a782d7a657170733a2f2f582d5a45512d4e414d4520"
    "3d3d207a65716875622d31303431372c582d5a45512d4950203d3d2031302e302e302e352c582d5a45512d4950"
    "4d41534b203d3d203235352e3235352e302e302c582d5a45512d495047415445203d3d2031302e302e302e312f",
    "010100220000656e006a010200000012736572766963653a782d7a657170733a2f2f",
    "0201000040200000000000070002656e00000010736572766963653a782d7a657170733a000744454641554c54"
    "000f582d5a45512d4e414d45203d3d20610000",
};

// Reads |d| like the responder does; a request that passes gets a reply of
// exactly 20 bytes and its URL.
void readOne(const std::vector<uint8_t>& d) {
  ExactCopy copy(d);
  SlpRequest request;
  if (!parseSlpRequest(copy.data(), int(d.size()), &request)) return;
  ASSERT_GE(d.size(), 16u);
  ASSERT_EQ(d[0], 1);
  ASSERT_EQ(d[1], 1);
  ASSERT_LE(request.name.size(), 120u);
  SlpDevice device{"zeqhub-10417", IpAddress(), IpAddress()};
  device.ipv4.fromText("169.254.1.2");
  SlpDecision decision = decideSlpRequest(request, device);
  if (decision == SlpDecision::kNoReply) return;
  IpAddress local;
  local.fromText("192.168.77.50");
  std::string url = buildSlpUrl(local, SlpUrlFields(), decision == SlpDecision::kReplyLimited);
  std::vector<uint8_t> reply = buildSlpReply(copy.data(), url);
  ASSERT_EQ(reply.size(), 20 + url.size());
}

TEST(SlpFuzz, RandomAndMutatedRequestsAreReadSafely) {
  const unsigned seed = unsigned(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::vector<uint8_t>> bases;
  for (const char* hex : kRequests) bases.push_back(bytesFromHex(hex));
  for (const auto& base : bases) {
    for (size_t n = 0; n <= base.size(); n++) readOne(std::vector<uint8_t>(base.begin(), base.begin() + long(n)));
  }
  for (int round = 0; round < 30000; round++) {
    const std::vector<uint8_t>& base = bases[random() % bases.size()];
    std::vector<uint8_t> d;
    switch (round % 4) {
      case 0:  // random bytes, mostly with a valid first two bytes
        d.resize(random() % 4000);
        for (auto& b : d) b = uint8_t(random());
        if (d.size() >= 2 && random() % 2) d[0] = d[1] = 1;
        break;
      case 1: {  // a length field set past the end
        d = base;
        const size_t at = random() % (d.size() - 1);
        d[at] = uint8_t(random());
        d[at + 1] = 0xff;
        break;
      }
      default:  // flipped bytes and a random cut
        d = base;
        for (int i = 0; i < 1 + int(random() % 6); i++) d[random() % d.size()] ^= uint8_t(random());
        if (random() % 3 == 0) d.resize(random() % d.size());
        break;
    }
    readOne(d);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zeq
