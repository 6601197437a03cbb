#include "core/ip_address.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zeq {
namespace {

struct ParseCase {
  const char* text;
  int result;
  int family;             // after fromText: 0 when refused
  std::vector<uint8_t> bytes;  // the 4 or 16 address bytes after fromText
};

TEST(IpAddressTest, ParsesLiteralsAndRefusesOthers) {
  const ParseCase cases[] = {
      {"10.1.2.3", 1, AF_INET, {10, 1, 2, 3}},
      {"255.255.255.255", 1, AF_INET, {255, 255, 255, 255}},
      {"fe80::1", 1, AF_INET6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::ffff:10.1.2.3", 1, AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}},
      {"2001:DB8::9", 1, AF_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
      // The raw form of the procfs files: 32 hexadecimal digits.
      {"fe80000000000000021122fffe334455", 1, AF_INET6,
       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}},
      // A 32-character host name is no address.
      {"printer-in-the-second-floor-room", 0, 0, {}},
      {"fe80000000000000021122fffe33445g", 0, 0, {}},
      {"", 0, 0, {}},
      {"1.2.3", 0, 0, {}},
      {"256.1.2.3", 0, 0, {}},
      {"10.1.2.3 ", 0, 0, {}},
      {"host.example", 0, 0, {}},
      {"fe80::1::2", 0, 0, {}},
      {":::", 0, 0, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress parsed;
    EXPECT_EQ(parsed.parse(c.text), c.result);
    IpAddress a;
    a.fromIpv4Word(0x01020304);  // stale content must go
    EXPECT_EQ(a.fromText(c.text), c.result);
    EXPECT_EQ(a.family(), c.family);
    if (c.family == AF_INET) {
      EXPECT_EQ(0, memcmp(a.ipv4Bytes(), c.bytes.data(), 4));
    } else if (c.family == AF_INET6) {
      EXPECT_EQ(0, memcmp(a.ipv6Bytes(), c.bytes.data(), 16));
    } else {
      EXPECT_FALSE(a.isSet());
      const uint8_t* raw = reinterpret_cast<const uint8_t*>(&a);
      for (int i = 0; i < 128; i++) ASSERT_EQ(raw[i], 0) << "byte " << i;
    }
  }
}

TEST(IpAddressTest, ParseOfNullFailsAndFromTextOfNullIsUnset) {
  IpAddress a;
  EXPECT_EQ(a.parse(nullptr), 0);
  a.fromOctets(1, 2, 3, 4);
  EXPECT_EQ(a.fromText(nullptr), 0);
  EXPECT_EQ(a.family(), 0);
}

TEST(IpAddressTest, LayoutIsTheSocketAddress) {
  IpAddress a;
  a.fromOctets(10, 1, 2, 3);
  a.setPort(8080);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&a);
  uint16_t family;
  memcpy(&family, raw, 2);
  EXPECT_EQ(family, 2);
  EXPECT_EQ(raw[2], 8080 >> 8);  // network order
  EXPECT_EQ(raw[3], 8080 & 0xff);
  EXPECT_EQ(raw[4], 10);
  EXPECT_EQ(raw[7], 3);
  EXPECT_EQ(a.sockAddrLength(), sizeof(sockaddr_in));
  EXPECT_EQ(a.port(), 8080);

  IpAddress b;
  b.fromText("fe80::1");
  b.setScopeId(7);
  raw = reinterpret_cast<const uint8_t*>(&b);
  memcpy(&family, raw, 2);
  EXPECT_EQ(family, 10);
  EXPECT_EQ(raw[8], 0xfe);
  EXPECT_EQ(raw[23], 1);
  uint32_t scope;
  memcpy(&scope, raw + 24, 4);
  EXPECT_EQ(scope, 7u);
  EXPECT_EQ(b.sockAddrLength(), sizeof(sockaddr_in6));
}

TEST(IpAddressTest, TextForms) {
  struct Case {
    const char* in;
    const char* text;
    const char* urlHost;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", "10.1.2.3"},
      {"fe80::1", "fe80::1", "[fe80::1]"},
      {"::ffff:10.1.2.3", "10.1.2.3", "10.1.2.3"},  // v4-mapped values print dotted
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "[2001:db8::1:0:0:1]"},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    IpAddress a;
    ASSERT_EQ(a.fromText(c.in), 1) << c.in;
    char text[IpAddress::kTextSize];
    EXPECT_EQ(a.toText(text), int(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
    EXPECT_STREQ(ipToText(a), c.text);
    EXPECT_EQ(std::string(ipToText(a, true)), std::string("[") + c.text + "]");
    EXPECT_EQ(a.urlHostText(), c.urlHost) << c.in;
  }
  IpAddress unset;
  char text[IpAddress::kTextSize];
  EXPECT_EQ(unset.toText(text), 7);
  EXPECT_STREQ(text, "-error-");

  // The print form.
  char* printed = nullptr;
  size_t printedSize = 0;
  FILE* stream = open_memstream(&printed, &printedSize);
  IpAddress a;
  a.fromText("fe80::1");
  a.print(stream);
  fclose(stream);
  EXPECT_STREQ(printed, "fe80::1");
  free(printed);
}

TEST(IpAddressTest, TextRingReusesTheFirstBufferAfterSixteenCalls) {
  IpAddress a;
  a.fromOctets(192, 168, 1, 1);
  const char* first = ipToText(a);
  std::vector<const char*> seen{first};
  for (int i = 0; i < 15; i++) {
    const char* next = ipToText(a);
    for (const char* earlier : seen) EXPECT_NE(next, earlier);
    seen.push_back(next);
  }
  EXPECT_EQ(ipToText(a), first);  // the 17th call
}

// Two threads format different addresses at full speed; every text must be
// the one of the caller's own address when the caller reads it.
TEST(IpAddressTest, TextRingIsSafeAcrossThreads) {
  constexpr int kCalls = 1000000;
  std::atomic<long> wrong{0};
  auto worker = [&](uint8_t tag) {
    IpAddress a;
    char expected[IpAddress::kTextSize];
    long mismatches = 0;
    for (int i = 0; i < kCalls; i++) {
      a.fromOctets(10, tag, uint8_t(i >> 8), uint8_t(i));
      a.toText(expected);
      if (strcmp(ipToText(a), expected) != 0) mismatches++;
    }
    wrong += mismatches;
  };
  std::thread t1(worker, 1);
  std::thread t2(worker, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(IpAddressTest, Classification) {
  struct Case {
    const char* text;
    bool usable;
    bool linkLocal4;
    bool v4Mapped;
  } cases[] = {
      {"192.168.1.1", true, false, false},     {"192.168.1.0", false, false, false},
      {"192.168.1.255", false, false, false},  {"1.0.0.124", false, false, false},
      {"1.0.0.125", true, false, false},       {"10.0.1.0", false, false, false},
      {"169.254.3.4", true, true, false},      {"::1", true, false, false},
      {"::", false, false, false},             {"::ffff:10.0.0.1", true, false, true},
      {"fe80::1", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress a;
    ASSERT_EQ(a.fromText(c.text), 1);
    EXPECT_EQ(a.isUsable(), c.usable);
    EXPECT_EQ(a.isLinkLocal4(), c.linkLocal4);
    EXPECT_EQ(a.isIpv6() && a.isV4Mapped(), c.v4Mapped);
  }
  IpAddress unset;
  EXPECT_FALSE(unset.isUsable());
  EXPECT_FALSE(unset.isSet());
}

TEST(IpAddressTest, EqualityIgnoresPortAndNeverMatchesUnsetValues) {
  IpAddress a, b;
  a.fromText("10.1.2.3");
  b.fromText("10.1.2.3");
  b.setPort(80);
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a.differs(b));

  IpAddress mapped;
  mapped.fromText("::ffff:10.1.2.3");
  EXPECT_FALSE(a.equals(mapped));
  EXPECT_EQ(a.ipv4Word(), mapped.ipv4Word());

  IpAddress u1, u2;
  EXPECT_FALSE(u1.equals(u2));
  EXPECT_TRUE(u1.differs(u2));

  IpAddress c, d;
  c.fromText("fe80::1");
  d.fromText("fe80::2");
  EXPECT_TRUE(c.differs(d));
  d.fromText("fe80::1");
  d.setScopeId(3);
  EXPECT_TRUE(c.equals(d));

  IpAddress e;
  e.fromText("2001:db8::1");
  EXPECT_EQ(e.ipv4Word(), 0u);
}

TEST(IpAddressTest, AssignCopiesOnlyTheFamilysBytes) {
  IpAddress source;
  source.fromText("fe80::1");
  source.setScopeId(5);
  source.setPort(443);
  IpAddress target;
  memset(static_cast<void*>(&target), 0xAB, sizeof target);
  target.assign(source);
  EXPECT_TRUE(target.equals(source));
  EXPECT_EQ(target.scopeId(), 5u);
  EXPECT_EQ(target.port(), 443);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&target)[28], 0xAB);  // untouched

  IpAddress v4;
  v4.fromOctets(1, 2, 3, 4);
  memset(static_cast<void*>(&target), 0xCD, sizeof target);
  target.copy(v4);
  EXPECT_TRUE(target.equals(v4));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&target)[16], 0xCD);
}

TEST(IpAddressTest, ConstructorsOfKnownValues) {
  IpAddress a;
  a.initAny(true);
  EXPECT_EQ(a.family(), AF_INET6);
  EXPECT_FALSE(a.isSet());
  a.initAny(false);
  EXPECT_EQ(a.family(), AF_INET);
  uint32_t word;
  memcpy(&word, "\x0a\x00\x00\x09", 4);
  a.fromIpv4Word(word);
  EXPECT_STREQ(ipToText(a), "10.0.0.9");
  EXPECT_EQ(a.ipv4Word(), word);
}

TEST(IpAddressTest, AddressPrefixes) {
  struct Case {
    const char* text;
    int result;
    int family;
    int prefix;
  } cases[] = {
      {"10.0.0.0/8", 1, AF_INET, 8},
      {"10.0.0.0", 1, AF_INET, 32},
      {"10.0.0.0/32", 1, AF_INET, 32},
      {"10.0.0.0/0", 0, 0, 0},
      {"10.0.0.0/33", 0, 0, 0},
      {"/0", 0, 0, 0},
      {"/33", 0, 0, 0},
      {"/8", 0, 0, 0},
      {"10.0.0.0/", 0, 0, 0},
      {"10.0.0.0/8x", 0, 0, 0},
      {"10.0.0.0/-8", 0, 0, 0},
      {"", 0, 0, 0},
      {"fe80::", 1, AF_INET6, 128},
      {"fe80::/64", 1, AF_INET6, 64},
      {"fe80::/129", 0, 0, 0},
      {"2001:0db8:0000:0000:0000:0000:0000:0001/64", 1, AF_INET6, 64},     // 39 characters
      {"2001:0db8:0000:0000:0000:0000:0000:00001/64", 0, 0, 0},           // 40
      {"nohost/8", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress a;
    int prefix = -7;
    EXPECT_EQ(parseAddressPrefix(c.text, &a, &prefix), c.result);
    if (c.result == 1) {
      EXPECT_EQ(a.family(), c.family);
      EXPECT_EQ(prefix, c.prefix);
    } else {
      EXPECT_EQ(prefix, -7);  // untouched on failure
    }
  }
  IpAddress a;
  int prefix = 0;
  EXPECT_EQ(parseAddressPrefix(nullptr, &a, &prefix), 0);
}

TEST(IpAddressTest, PrefixToMask) {
  struct Case {
    int prefix;
    int size;
    int result;
    std::vector<uint8_t> mask;
  } cases[] = {
      {20, 4, 1, {0xff, 0xff, 0xf0, 0x00}},
      {32, 4, 1, {0xff, 0xff, 0xff, 0xff}},
      {24, 4, 1, {0xff, 0xff, 0xff, 0x00}},
      {0, 4, 1, {0, 0, 0, 0}},
      {1, 4, 1, {0x80, 0, 0, 0}},
      {33, 4, 0, {0, 0, 0, 0}},
      {-1, 4, 0, {0, 0, 0, 0}},
      {64, 16, 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}},
      {128, 16, 1, std::vector<uint8_t>(16, 0xff)},
      {127, 16, 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    // A guard byte after the destination must survive.
    std::vector<uint8_t> dest(size_t(c.size) + 1, 0x5A);
    EXPECT_EQ(prefixToMask(dest.data(), c.prefix, c.size), c.result);
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + c.size), c.mask);
    EXPECT_EQ(dest[size_t(c.size)], 0x5A);
  }
  // Exactly sized heap storage: the sanitizer reports any write past it.
  uint8_t* exact = new uint8_t[4];
  EXPECT_EQ(prefixToMask(exact, 32, 4), 1);
  delete[] exact;
}

TEST(IpAddressTest, BracketedIpv6) {
  IpAddress a;
  EXPECT_EQ(parseBracketedIpv6("[fe80::1]:8080", &a), 1);
  EXPECT_EQ(a.family(), AF_INET6);
  EXPECT_STREQ(ipToText(a), "fe80::1");

  IpAddress b;
  b.fromOctets(1, 2, 3, 4);
  EXPECT_EQ(parseBracketedIpv6("fe80::1]", &b), 1);
  EXPECT_STREQ(ipToText(b), "1.2.3.4");  // untouched
  EXPECT_EQ(parseBracketedIpv6("[fe80::1", &b), 1);
  EXPECT_STREQ(ipToText(b), "1.2.3.4");

  EXPECT_EQ(parseBracketedIpv6("[not-an-address]", &b), 1);
  EXPECT_FALSE(b.isSet());
}

TEST(IpAddressTest, ScopeNames) {
  EXPECT_STREQ(ipv6ScopeName(0), "Global");
  EXPECT_STREQ(ipv6ScopeName(16), "Host");
  EXPECT_STREQ(ipv6ScopeName(32), "Link");
  EXPECT_STREQ(ipv6ScopeName(64), "Site");
  EXPECT_STREQ(ipv6ScopeName(128), "Compatv4");
  EXPECT_STREQ(ipv6ScopeName(5), "Unknown");
}

}  // namespace
}  // namespace zeq
