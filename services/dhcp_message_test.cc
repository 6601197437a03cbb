// The client's DHCP messages byte for byte, the broadcast frame's checksums,
// the reading of dnsmasq's replies and of the edge cases servers may send,
// and a bounded fuzz of the reply readers.
#include "services/dhcp_message.h"

#include <arpa/inet.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/dhcp_fixtures_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

uint32_t ip(const char* text) { return inet_addr(text); }

std::vector<uint8_t> optionsOf(const uint8_t* packet) {
  // Up to and including the end option.
  int end = kBootpOptions;
  while (end < kBootpSize && packet[end] != 255) end += packet[end] == 0 ? 1 : 2 + packet[end + 1];
  return std::vector<uint8_t>(packet + kBootpOptions, packet + end + 1);
}

TEST(DhcpMessage, TemplateHasTheFixedFields) {
  uint8_t p[kBootpSize];
  memset(p, 0xee, sizeof p);
  buildBootpTemplate(p, kFixtureMac);
  std::vector<uint8_t> expected(kBootpSize, 0);
  expected[0] = 1, expected[1] = 1, expected[2] = 6, expected[10] = 0x80;
  memcpy(&expected[28], kFixtureMac, 6);
  expected[236] = 99, expected[237] = 130, expected[238] = 83, expected[239] = 99;
  EXPECT_EQ(std::vector<uint8_t>(p, p + kBootpSize), expected);
  buildBootpTemplate(p, nullptr);
  EXPECT_EQ(memcmp(p + 28, "\0\0\0\0\0\0", 6), 0);
}

TEST(DhcpMessage, DiscoverAndRequestOptionsInTheirOrder) {
  uint8_t p[kBootpSize];
  buildBootpTemplate(p, kFixtureMac);
  DhcpRequestOptions o;
  o.hostName = "ZEQ-1";
  memcpy(o.mac, kFixtureMac, 6);
  const std::vector<uint8_t> name = {12, 6, 'Z', 'E', 'Q', '-', '1', 0};
  const std::vector<uint8_t> id = {61, 7, 1, 0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };

  writeDiscoverOptions(p, o);
  EXPECT_EQ(optionsOf(p), join({{53, 1, 1}, {55, 3, 1, 3, 12}, name, id, {255}}));

  o.remembered = ip("192.168.77.50");
  writeDiscoverOptions(p, o);
  EXPECT_EQ(optionsOf(p),
            join({{53, 1, 1}, {55, 4, 50, 1, 3, 12}, name, {50, 4, 192, 168, 77, 50}, id, {255}}));

  o.serverId = ip("192.168.77.1");
  o.requested = ip("192.168.77.50");
  writeRequestOptions(p, o);
  EXPECT_EQ(optionsOf(p), join({{53, 1, 3},
                                {55, 14, 1, 3, 6, 15, 7, 51, 54, 58, 59, 12, 69, 70, 42, 2},
                                {54, 4, 192, 168, 77, 1},
                                {50, 4, 192, 168, 77, 50},
                                name,
                                id,
                                {255}}));
  o.serverId = 0;
  writeRequestOptions(p, o);
  EXPECT_EQ(optionsOf(p)[19], 50) << "no 54 without a server";
  // The rest of the options area is zero, whatever the message before left.
  for (int i = kBootpOptions + int(optionsOf(p).size()); i < kBootpSize; i++) ASSERT_EQ(p[i], 0) << i;

  // A host name of the longest the parameters allow, and one longer than an
  // option can carry, stay inside the message.
  std::string longName(300, 'n');
  o.hostName = longName.c_str();
  writeRequestOptions(p, o);
  std::vector<uint8_t> written = optionsOf(p);
  EXPECT_EQ(written.back(), 255);
  EXPECT_LE(written.size(), size_t(kBootpSize - kBootpOptions));
}

// Sum of 16-bit big-endian words, folded.
uint16_t sumWords(const uint8_t* p, int length) {
  uint32_t sum = 0;
  for (int i = 0; i < length; i += 2) sum += uint32_t(p[i]) << 8 | (i + 1 < length ? p[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(sum);
}

TEST(DhcpMessage, BroadcastFrameHasRightChecksumsAndFields) {
  uint8_t p[kBootpSize];
  buildBootpTemplate(p, kFixtureMac);
  DhcpRequestOptions o;
  o.hostName = "ZEQ-1";
  memcpy(o.mac, kFixtureMac, 6);
  writeDiscoverOptions(p, o);
  p[4] = 0x12, p[5] = 0x34, p[6] = 0x56, p[7] = 0x78;
  uint8_t f[kDhcpFrameSize];
  buildDhcpFrame(p, f);
  EXPECT_EQ(f[0], 0x45);
  EXPECT_EQ(f[2] << 8 | f[3], 576);
  EXPECT_EQ(f[8], 64);
  EXPECT_EQ(f[9], 17);
  EXPECT_EQ(memcmp(f + 12, "\0\0\0\0", 4), 0);
  EXPECT_EQ(memcmp(f + 16, "\xff\xff\xff\xff", 4), 0);
  EXPECT_EQ(f[20] << 8 | f[21], 68);
  EXPECT_EQ(f[22] << 8 | f[23], 67);
  EXPECT_EQ(f[24] << 8 | f[25], 556);
  EXPECT_EQ(memcmp(f + 28, p, kBootpSize), 0);
  // A receiver's checks: the header sums to 0xffff, and the UDP sum over
  // the pseudo header (addresses, protocol, length) and the datagram too.
  EXPECT_EQ(sumWords(f, 20), 0xffff);
  std::vector<uint8_t> pseudo(f + 12, f + 20);
  pseudo.insert(pseudo.end(), {0, 17, f[24], f[25]});
  pseudo.insert(pseudo.end(), f + 20, f + kDhcpFrameSize);
  EXPECT_EQ(sumWords(pseudo.data(), int(pseudo.size())), 0xffff);
}

TEST(DhcpMessage, ChecksumOfOddLengthsPadsWithZero) {
  const uint8_t data[] = {0x45, 0x00, 0x01};
  const uint8_t padded[] = {0x45, 0x00, 0x01, 0x00};
  EXPECT_EQ(ipChecksum(data, 3), ipChecksum(padded, 4));
  EXPECT_EQ(ipChecksum(data, 0), 0);
  // The carry out of the top goes round: ffff + 0001 = 0001, in the bytes'
  // own order.
  const uint8_t carry[] = {0xff, 0xff, 0x00, 0x01};
  uint16_t sum = ipChecksum(carry, 4);
  uint8_t bytes[2];
  memcpy(bytes, &sum, 2);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x01);
}

TEST(DhcpMessage, DnsmasqRepliesAreReadWhole) {
  std::vector<uint8_t> ack = fromHex(kDnsmasqAck);
  uint32_t xid = htonl(0x1235);
  EXPECT_TRUE(isDhcpReplyFor(ack.data(), int(ack.size()), xid, kFixtureMac));
  EXPECT_FALSE(isDhcpReplyFor(ack.data(), int(ack.size()), htonl(0x1234), kFixtureMac));
  const uint8_t otherMac[6] = {0x02, 0, 0, 0xaa, 0xbb, 0xcd};
  EXPECT_FALSE(isDhcpReplyFor(ack.data(), int(ack.size()), xid, otherMac));
  EXPECT_FALSE(isDhcpReplyFor(ack.data(), 239, xid, kFixtureMac));
  std::vector<uint8_t> request = ack;
  request[0] = 1;
  EXPECT_FALSE(isDhcpReplyFor(request.data(), int(request.size()), xid, kFixtureMac));
  std::vector<uint8_t> noCookie = ack;
  noCookie[239] = 0;
  EXPECT_FALSE(isDhcpReplyFor(noCookie.data(), int(noCookie.size()), xid, kFixtureMac));

  EXPECT_EQ(dhcpMessageType(ack.data(), int(ack.size())), DHCPACK);
  std::vector<uint8_t> offer = fromHex(kDnsmasqOffer);
  EXPECT_EQ(dhcpMessageType(offer.data(), int(offer.size())), DHCPOFFER);
  std::vector<uint8_t> nak = fromHex(kDnsmasqNak);
  EXPECT_EQ(dhcpMessageType(nak.data(), int(nak.size())), DHCPNAK);

  DhcpReplyOptions o;
  ASSERT_TRUE(readDhcpReply(ack.data(), int(ack.size()), &o));
  EXPECT_EQ(o.type, DHCPACK);
  EXPECT_EQ(o.yiaddr, ip("192.168.77.50"));
  EXPECT_EQ(o.siaddr, ip("192.168.77.1"));
  EXPECT_EQ(o.prefixLength, 24);
  EXPECT_TRUE(o.hasRouter);
  EXPECT_EQ(o.router, ip("192.168.77.1"));
  EXPECT_EQ(o.dns1, ip("192.168.77.1"));
  EXPECT_EQ(o.dns2, ip("192.168.77.2"));
  EXPECT_STREQ(o.hostName, "lab-name");
  EXPECT_STREQ(o.domain, "test.lan");  // sent with its zero byte
  EXPECT_EQ(o.ntp, ip("192.168.77.3"));
  EXPECT_EQ(o.smtp, ip("192.168.77.4"));
  EXPECT_EQ(o.pop3, ip("192.168.77.5"));
  EXPECT_EQ(o.serverId, ip("192.168.77.1"));
  EXPECT_EQ(o.leaseSeconds, 120u);
  EXPECT_EQ(o.t1, 60u);
  EXPECT_EQ(o.t2, 105u);
}

TEST(DhcpMessage, EdgeCasesOfTheOptions) {
  const uint8_t yi[4] = {10, 0, 0, 5};
  const std::string hundred(100, 'h');
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    uint32_t lease, t1, t2;  // after normaliseLeaseTimes
    const char* hostName;
    uint32_t dns2;
  } cases[] = {
      {"58 before 51 keeps its value",
       makeReply(1, yi, {seconds(58, 100), seconds(51, 3600), {255}}), 3600, 100, 3150, "", 0},
      {"58 after 51 replaces lease / 2",
       makeReply(1, yi, {seconds(51, 3600), seconds(58, 100), {255}}), 3600, 100, 3150, "", 0},
      {"no 58 or 59: half and seven eighths",
       makeReply(1, yi, {seconds(51, 3600), {255}}), 3600, 1800, 3150, "", 0},
      {"infinite lease: no renewal", makeReply(1, yi, {seconds(51, 0xffffffffu), {255}}), 0, 0, 0, "", 0},
      {"2^25 and more is capped", makeReply(1, yi, {seconds(51, 0x7fffffffu), {255}}), 1u << 25,
       1u << 24, 29360128u, "", 0},
      {"T1 >= T2 is not waited for",
       makeReply(1, yi, {seconds(51, 1000), seconds(58, 900), seconds(59, 800), {255}}), 1000, 500, 875, "", 0},
      {"T2 beyond the lease", makeReply(1, yi, {seconds(51, 1000), seconds(59, 5000), {255}}), 1000, 500,
       875, "", 0},
      {"58 with an infinite lease", makeReply(1, yi, {seconds(58, 60), seconds(51, 0xffffffffu), {255}}),
       0, 0, 0, "", 0},
      {"a host name of 100 characters gives 63", makeReply(1, yi, {textOption(12, hundred), {255}}), 0, 0,
       0, "", 0},
      {"option 6 of 5 bytes: no second server",
       makeReply(1, yi, {option(6, {1, 2, 3, 4, 5}), {255}}), 0, 0, 0, "", 0},
      {"option 6 of 8 bytes", makeReply(1, yi, {option(6, {1, 2, 3, 4, 5, 6, 7, 8}), {255}}), 0, 0, 0, "",
       0x08070605},
  };
  for (const Case& c : cases) {
    DhcpReplyOptions o;
    ASSERT_TRUE(readDhcpReply(c.reply.data(), int(c.reply.size()), &o)) << c.what;
    uint32_t t1 = o.t1, t2 = o.t2;
    normaliseLeaseTimes(o.leaseSeconds, &t1, &t2);
    EXPECT_EQ(o.leaseSeconds, c.lease) << c.what;
    EXPECT_EQ(t1, c.t1) << c.what;
    EXPECT_EQ(t2, c.t2) << c.what;
    EXPECT_EQ(o.dns2, c.dns2) << c.what;
  }
  DhcpReplyOptions o;
  std::vector<uint8_t> named = makeReply(1, yi, {textOption(12, hundred), {255}});
  readDhcpReply(named.data(), int(named.size()), &o);
  EXPECT_EQ(std::string(o.hostName), hundred.substr(0, 63));
  std::vector<uint8_t> zeroInside = makeReply(1, yi, {textOption(15, std::string("lan\0junk", 8)), {255}});
  readDhcpReply(zeroInside.data(), int(zeroInside.size()), &o);
  EXPECT_STREQ(o.domain, "lan");
}

TEST(DhcpMessage, TruncatedRepliesAreReadAsFarAsTheyAreWhole) {
  const uint8_t yi[4] = {10, 0, 0, 5};
  // The router's option runs past the end: the walk stops before it.
  std::vector<uint8_t> r = makeReply(1, yi, {option(53, {5}), seconds(51, 600)});
  r.resize(kBootpOptions + 3 + 6);
  r.insert(r.end(), {3, 4, 10, 0});
  DhcpReplyOptions o;
  ASSERT_TRUE(readDhcpReply(r.data(), int(r.size()), &o));
  EXPECT_EQ(o.type, DHCPACK);
  EXPECT_EQ(o.leaseSeconds, 600u);
  EXPECT_FALSE(o.hasRouter);
  // An address option of fewer than 4 bytes sets nothing.
  std::vector<uint8_t> shortRouter = makeReply(1, yi, {option(3, {10, 0, 0}), option(54, {1}), {255}});
  ASSERT_TRUE(readDhcpReply(shortRouter.data(), int(shortRouter.size()), &o));
  EXPECT_FALSE(o.hasRouter);
  EXPECT_FALSE(o.hasServerId);
  // Without option 53 there is no type.
  std::vector<uint8_t> bootp = makeReply(1, yi, {seconds(51, 600), {255}});
  EXPECT_EQ(dhcpMessageType(bootp.data(), int(bootp.size())), 0);
  EXPECT_FALSE(readDhcpReply(bootp.data(), 239, &o));
  EXPECT_EQ(dhcpMessageType(bootp.data(), 239), 0);
  EXPECT_EQ(dhcpMessageType(nullptr, 0), 0);
}

TEST(DhcpMessage, LeaseTimesThatCanBeWaitedFor) {
  struct Case {
    uint32_t lease, t1, t2, wantT1, wantT2;
  } cases[] = {
      {3600, 1800, 3150, 1800, 3150}, {3600, 100, 200, 100, 200},   {3600, 0, 0, 1800, 3150},
      {3600, 3000, 2000, 1800, 3150}, {3600, 100, 3601, 1800, 3150}, {0, 60, 100, 0, 0},
      {1, 0, 0, 1, 1},                {3, 0, 0, 1, 2},
  };
  for (const Case& c : cases) {
    uint32_t t1 = c.t1, t2 = c.t2;
    normaliseLeaseTimes(c.lease, &t1, &t2);
    EXPECT_EQ(t1, c.wantT1) << c.lease << " " << c.t1 << " " << c.t2;
    EXPECT_EQ(t2, c.wantT2) << c.lease << " " << c.t1 << " " << c.t2;
  }
}

// Runs every reader over |d| in a buffer of exactly its size.
void readAll(const std::vector<uint8_t>& d, int* accepted) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[d.size() + 1]);
  if (!d.empty()) memcpy(copy.get(), d.data(), d.size());
  const uint8_t* p = d.empty() ? nullptr : copy.get();
  int n = int(d.size());
  uint32_t xid = 0;
  if (n >= 8) memcpy(&xid, p + 4, 4);
  if (isDhcpReplyFor(p, n, xid, kFixtureMac)) (*accepted)++;
  int type = dhcpMessageType(p, n);
  ASSERT_TRUE(type >= 0 && type <= 255);
  DhcpReplyOptions o;
  if (readDhcpReply(p, n, &o)) {
    ASSERT_GE(n, kBootpHeaderSize);
    ASSERT_LE(strlen(o.hostName), 63u);
    ASSERT_LT(strlen(o.domain), sizeof o.domain);
    ASSERT_LE(o.leaseSeconds, 1u << 25);
    ASSERT_LE(o.prefixLength, 32);
    uint32_t t1 = o.t1, t2 = o.t2;
    normaliseLeaseTimes(o.leaseSeconds, &t1, &t2);
    if (o.leaseSeconds != 0) {
      ASSERT_TRUE(t1 > 0 && t1 <= t2 && t2 <= o.leaseSeconds);
    }
  } else {
    ASSERT_LT(n, kBootpHeaderSize);
  }
}

TEST(DhcpMessageFuzz, RandomAndMutatedRepliesAreReadSafely) {
  const unsigned seed = unsigned(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<uint8_t> bases[] = {fromHex(kDnsmasqOffer), fromHex(kDnsmasqAck), fromHex(kDnsmasqNak)};
  int accepted = 0;
  for (const auto& base : bases) {
    for (size_t cut = 0; cut <= base.size(); cut++) {
      readAll(std::vector<uint8_t>(base.begin(), base.begin() + long(cut)), &accepted);
    }
  }
  readAll({}, &accepted);
  readAll(std::vector<uint8_t>(3999, 0xff), &accepted);
  for (int round = 0; round < 30000; round++) {
    const std::vector<uint8_t>& base = bases[round % 3];
    std::vector<uint8_t> d;
    switch (round % 5) {
      case 0:  // random bytes of a random length up to 3999
        d.resize(random() % 4000);
        for (auto& b : d) b = uint8_t(random());
        break;
      case 1: {  // an option length pointing past the end
        d = base;
        size_t at = kBootpOptions + random() % (d.size() - kBootpOptions);
        d[at] = uint8_t(1 + random() % 254);
        if (at + 1 < d.size()) d[at + 1] = uint8_t(200 + random() % 56);
        break;
      }
      case 2:  // cut at a random length
        d.assign(base.begin(), base.begin() + long(random() % (base.size() + 1)));
        break;
      default:  // flipped bytes in the options
        d = base;
        for (int i = 0; i < 1 + int(random() % 6); i++) {
          d[kBootpOptions - 4 + random() % (d.size() - kBootpOptions + 4)] ^= uint8_t(random());
        }
        break;
    }
    readAll(d, &accepted);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace zeq
