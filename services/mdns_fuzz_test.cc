// Bounded fuzzing of the mDNS message reading under the sanitizers: random
// datagrams and mutations of queries written by dnspython (as dig sends
// them), python3-zeroconf and an avahi-style probe: cut at every length,
// flipped bytes, counts and lengths past the end, compression pointers to
// themselves, to each other and forwards, and long messages of up to 9000
// bytes with up to 100 questions. After each message the responder
// builds its answers, so whatever state a message left is built safely.
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/datagram_fuzz_for_test.h"
#include "services/mdns_responder.h"

namespace zeq {
namespace {

const char* const kMessages[] = {
    // dig zeqhub-10417.local A
    "4242010000010000000000000c7a65716875622d3130343137056c6f63616c0000010001",
    // a PTR query with the PTR as known answer (TTL 7000)
    "000001000001000100000000055f68747470045f746370056c6f63616c00000c0001c00c000c000100001b580019"
    "165a4551204875622034407a65716875622d3130343137c00c",
    // python3-zeroconf: both service types and a known answer
    "000000000002000100000000055f68747470045f746370056c6f63616c00000c0001065f6874747073c012000c00"
    "01c00c000c0001000011940019165a4551204875622034407a65716875622d3130343137c00c",
    // a probe of the host name with its address in the authority section
    "000000000001000000010000" "0c7a65716875622d3130343137056c6f63616c0000ff8001"
    "c00c000100010000007800040a0a0a0a",
};

class MdnsFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    responder.setPorts(80, 443);
    responder.restart(true, "zeqhub-10417");
    responder.setInstanceName("ZEQ Hub 4@zeqhub-10417");
    MdnsHost host;
    host.ipv4.fromText("192.168.77.50");
    responder.setHost(host);
    responder.setResponderAddress(host.ipv4);
  }

  void readOne(const std::vector<uint8_t>& d, uint64_t now) {
    ExactCopy copy(d);
    const uint8_t* data = copy.data();
    MdnsReading reading = responder.read(data, int(d.size()), now);
    if (!reading.read) return;
    ASSERT_GE(d.size(), 12u);
    ASSERT_LE(reading.questionsEnd, int(d.size()));
    if (reading.questionsEnd > 0) {
      if (responder.build(kMdnsLegacyReply, data, reading.questionsEnd)) checkBuilt();
    }
    for (int kind : {kMdnsAnswerNow, kMdnsAnswerAll}) {
      if (responder.build(kind)) checkBuilt();
    }
    if (now % 16 == 0) responder.probeState = int(now % 6) - 1;
  }

  void checkBuilt() {
    const MdnsMessage& m = responder.message();
    ASSERT_LE(m.size(), kMdnsBufferSize);
    ASSERT_LE(m.packetCount(), kMdnsMaxPackets);
    int bytes = 0;
    for (int i = 0; i < m.packetCount(); i++) bytes += int(m.wire(i, 0, 0).size()) - 12;
    ASSERT_EQ(bytes, m.size());
  }

  MdnsResponder responder;
};

TEST_F(MdnsFuzz, RandomAndMutatedMessagesAreReadSafely) {
  const unsigned seed = unsigned(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::vector<uint8_t>> bases;
  for (const char* hex : kMessages) bases.push_back(bytesFromHex(hex));
  uint64_t now = 1;
  for (const auto& base : bases) {
    for (size_t n = 0; n <= base.size(); n++) readOne(std::vector<uint8_t>(base.begin(), base.begin() + long(n)), now++);
  }
  for (int round = 0; round < 30000 && !HasFatalFailure(); round++, now += 3) {
    const std::vector<uint8_t>& base = bases[random() % bases.size()];
    std::vector<uint8_t> d = base;
    switch (round % 7) {
      case 0:  // random bytes behind a header with small counts
        d.resize(random() % 1500);
        for (auto& b : d) b = uint8_t(random());
        if (d.size() >= 12) {
          for (int i = 4; i < 12; i += 2) d[size_t(i)] = 0, d[size_t(i + 1)] = uint8_t(random() % 30);
        }
        break;
      case 1: {  // a compression pointer to itself, a later byte or an earlier one
        const size_t at = 12 + random() % (d.size() - 13);
        const size_t target = random() % 3 == 0 ? at : random() % d.size();
        d[at] = uint8_t(0xC0 | (target >> 8));
        d[at + 1] = uint8_t(target);
        break;
      }
      case 2: {  // two pointers pointing at each other
        const size_t a = 12 + random() % (d.size() - 14);
        const size_t b = 12 + random() % (d.size() - 14);
        d[a] = 0xC0;
        d[a + 1] = uint8_t(b);
        d[b] = 0xC0;
        d[b + 1] = uint8_t(a);
        break;
      }
      case 3: {  // a count or a length past the end, a reserved label type
        const size_t at = random() % d.size();
        d[at] = uint8_t(random() % 2 ? 0xff : 0x40 + random() % 0x80);
        break;
      }
      case 4:  // up to 101 records announced
        d[5] = uint8_t(random() % 102);
        break;
      case 5: {  // long: the records repeated up to 9000 bytes, up to 100 questions
        const size_t size = 12 + random() % (9000 - 12);
        while (d.size() < size) d.insert(d.end(), base.begin() + 12, base.end());
        d.resize(size);
        d[4] = 0;
        d[5] = uint8_t(random() % 101);
        d[6] = d[7] = 0;
        break;
      }
      default:  // flipped bytes and a cut
        for (int i = 0; i < 1 + int(random() % 6); i++) d[random() % d.size()] ^= uint8_t(random());
        if (random() % 3 == 0) d.resize(random() % d.size());
        break;
    }
    readOne(d, now);
  }
}

TEST_F(MdnsFuzz, NamesAtTheLimitsAreRead) {
  // A name of labels that reaches 255 bytes exactly, and one past it.
  for (int extra : {0, 1}) {
    std::vector<uint8_t> m = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    int total = 1;
    while (total + 64 <= 255) {
      m.push_back(63);
      m.insert(m.end(), 63, 'a');
      total += 64;
    }
    const int last = 255 - total - 1 + extra;
    m.push_back(uint8_t(last));
    m.insert(m.end(), size_t(last), 'b');
    m.push_back(0);
    int at = 12;
    std::vector<std::string> labels;
    EXPECT_EQ(readDnsName(m.data(), int(m.size()), &at, &labels), extra == 0);
  }
}

}  // namespace
}  // namespace zeq
