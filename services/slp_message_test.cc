// SLP requests as clients write them (RFC 2165 layout), the attribute rules
// of the appliance's service type, the decision table and the reply bytes.
#include "services/slp_message.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

IpAddress ip(const char* text) {
  IpAddress a;
  a.fromText(text);
  return a;
}

// An SLPv1 service request: header, previous-responder list, predicate.
std::vector<uint8_t> request(const std::string& predicate, const std::string& previous = "",
                             int version = 1, int function = 1) {
  std::vector<uint8_t> d = {uint8_t(version), uint8_t(function), 0, 0, 0x20, 0x07, 'e', 'n', 0, 3, 0x12, 0x34};
  d.push_back(uint8_t(previous.size() >> 8));
  d.push_back(uint8_t(previous.size()));
  d.insert(d.end(), previous.begin(), previous.end());
  d.push_back(uint8_t(predicate.size() >> 8));
  d.push_back(uint8_t(predicate.size()));
  d.insert(d.end(), predicate.begin(), predicate.end());
  d[2] = uint8_t(d.size() >> 8);
  d[3] = uint8_t(d.size());
  return d;
}

bool parse(const std::vector<uint8_t>& d, SlpRequest* out) {
  return parseSlpRequest(d.data(), int(d.size()), out);
}

TEST(SlpRequest, PredicatesAndAttributes) {
  struct Case {
    const char* predicate;
    bool answered;
    const char* name;  // null: no name
    const char* ipv4;  // null: none
    int maskPrefix;    // -1: no mask
    const char* gateway;
  } cases[] = {
      {"service:x-zeqps://", true, nullptr, nullptr, -1, nullptr},
      {"service:x-zeqps:///", true, nullptr, nullptr, -1, nullptr},
      {"SERVICE:X-ZEQPS://", false, nullptr, nullptr, -1, nullptr},
      {"service:x-zeqp://", false, nullptr, nullptr, -1, nullptr},
      {"service:printer://", false, nullptr, nullptr, -1, nullptr},
      {"", false, nullptr, nullptr, -1, nullptr},
      {"service:x-zeqps:/", false, nullptr, nullptr, -1, nullptr},
      {"xyz service:x-zeqps://", true, nullptr, nullptr, -1, nullptr},
      {"service:x-zeqps://X-ZEQ-NAME == zeqhub-10417/", true, "zeqhub-10417", nullptr, -1, nullptr},
      {"service:x-zeqps://  x-zeq-name ==   Lab-1  /", true, "Lab-1", nullptr, -1, nullptr},
      // The first word takes the value along: no name.
      {"service:x-zeqps://X-ZEQ-NAME==zeqhub-10417/", true, nullptr, nullptr, -1, nullptr},
      // Without a closing '/' the list is lost.
      {"service:x-zeqps://X-ZEQ-NAME == other", true, nullptr, nullptr, -1, nullptr},
      // Text behind the last '/' is lost.
      {"service:x-zeqps://X-ZEQ-NAME == a/,X-ZEQ-IP == 10.0.0.5", true, "a", nullptr, -1, nullptr},
      {"service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IP == 10.0.0.5,X-ZEQ-IPMASK == 255.255.0.0,"
       "X-ZEQ-IPGATE == 10.0.0.1/",
       true, "a", "10.0.0.5", 16, "10.0.0.1"},
      {"service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IP == 10.0.0.256/", true, "a", nullptr, -1, nullptr},
      {"service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IP == ten/", true, "a", nullptr, -1, nullptr},
      {"service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IPMASK == 255.0.255.0/", true, "a", nullptr, 8, nullptr},
      {"service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IPGATE == 10.0.0.1,X-ZEQ-GATEv6 == [fd77::1]/", true,
       "a", nullptr, -1, "fd77::1"},
      {"service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-FOO == 1,garbage,==,,/", true, "a", nullptr, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    SlpRequest r;
    ASSERT_EQ(parse(request(c.predicate), &r), c.answered);
    if (!c.answered) continue;
    EXPECT_EQ(r.hasName, c.name != nullptr);
    if (c.name != nullptr) { EXPECT_EQ(r.name, c.name); }
    EXPECT_EQ(r.ipv4.isSet(), c.ipv4 != nullptr);
    if (c.ipv4 != nullptr) { EXPECT_TRUE(r.ipv4.equals(ip(c.ipv4))); }
    EXPECT_EQ(r.hasMask, c.maskPrefix >= 0);
    if (c.maskPrefix >= 0) { EXPECT_EQ(r.maskPrefix, c.maskPrefix); }
    EXPECT_EQ(r.gateway.isSet(), c.gateway != nullptr);
    if (c.gateway != nullptr) { EXPECT_TRUE(r.gateway.equals(ip(c.gateway))); }
  }
}

TEST(SlpRequest, Ipv6AddressWithAndWithoutPrefix) {
  SlpRequest r;
  ASSERT_TRUE(parse(request("service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IPv6 == [fd77::5]/64/"), &r));
  EXPECT_TRUE(r.ipv6.equals(ip("fd77::5")));
  EXPECT_EQ(r.ipv6Prefix, 64);
  ASSERT_TRUE(parse(request("service:x-zeqps://X-ZEQ-NAME == a,x-zeq-ipv6 == [fd77::6]/"), &r));
  EXPECT_TRUE(r.ipv6.equals(ip("fd77::6")));
  EXPECT_EQ(r.ipv6Prefix, -1);
  ASSERT_TRUE(parse(request("service:x-zeqps://X-ZEQ-NAME == a,X-ZEQ-IPv6 == fd77::6/"), &r));
  EXPECT_FALSE(r.ipv6.isSet());
}

TEST(SlpRequest, FramingFaultsAreDropped) {
  SlpRequest r;
  const std::string ok = "service:x-zeqps://";
  EXPECT_TRUE(parse(request(ok, "10.0.0.1,10.0.0.2"), &r));
  EXPECT_FALSE(parse(request(ok, "", 2, 1), &r));
  EXPECT_FALSE(parse(request(ok, "", 1, 3), &r));
  std::string longest = ok + std::string(1024 - ok.size() - 1, 'x') + "/";
  EXPECT_TRUE(parse(request(longest), &r));
  EXPECT_FALSE(parse(request(longest + "/"), &r)) << "1025 bytes";
  // Every cut of a good request is dropped.
  std::vector<uint8_t> d = request("service:x-zeqps://X-ZEQ-NAME == a/", "p");
  for (size_t n = 0; n < d.size(); n++) {
    std::vector<uint8_t> cut(d.begin(), d.begin() + long(n));
    EXPECT_FALSE(parseSlpRequest(cut.empty() ? nullptr : cut.data(), int(n), &r)) << n;
  }
  // Lengths past the end.
  std::vector<uint8_t> bad = d;
  bad[3] = uint8_t(bad[3] + 1);
  EXPECT_FALSE(parse(bad, &r)) << "header length";
  bad = d;
  bad[13] = 0x7f;
  EXPECT_FALSE(parse(bad, &r)) << "previous-responder list";
  bad = d;
  bad[bad.size() - 35] = 0x40;
  EXPECT_FALSE(parse(bad, &r)) << "predicate";
  // A zero byte ends the predicate where it stands.
  std::string zero = "service:x-zeqps://X-ZEQ-NAME == a";
  zero += '\0';
  zero += ",X-ZEQ-IP == 10.0.0.5/";
  ASSERT_TRUE(parse(request(zero), &r));
  EXPECT_EQ(r.name, "a");
  EXPECT_FALSE(r.ipv4.isSet());
}

TEST(SlpRequest, DecisionTable) {
  SlpDevice linkLocal{"zeqhub-10417", ip("169.254.3.4"), IpAddress()};
  SlpDevice configured{"zeqhub-10417", ip("192.168.77.50"), ip("fd77::50")};
  struct Case {
    const char* attributes;
    const SlpDevice* device;
    SlpDecision expected;
  } cases[] = {
      {"", &configured, SlpDecision::kReply},
      {"X-ZEQ-IP == 10.0.0.5", &linkLocal, SlpDecision::kReply},  // no name: nothing changes
      {"X-ZEQ-NAME == ZEQHUB-10417", &configured, SlpDecision::kReply},
      {"X-ZEQ-NAME == zeqhub-1", &configured, SlpDecision::kNoReply},
      {"X-ZEQ-NAME == zeqhub-10417,X-ZEQ-IP == 10.0.0.5", &linkLocal, SlpDecision::kSetIpv4},
      {"X-ZEQ-NAME == zeqhub-10417,X-ZEQ-IP == 10.0.0.5", &configured, SlpDecision::kReplyLimited},
      {"X-ZEQ-NAME == zeqhub-10417,X-ZEQ-IP == 192.168.77.50", &configured, SlpDecision::kReply},
      {"X-ZEQ-NAME == zeqhub-10417,X-ZEQ-IPv6 == [fd77::5]/64", &linkLocal, SlpDecision::kSetIpv6},
      {"X-ZEQ-NAME == zeqhub-10417,X-ZEQ-IPv6 == [fd77::5]/64", &configured, SlpDecision::kReplyLimited},
      {"X-ZEQ-NAME == zeqhub-10417,X-ZEQ-IPv6 == [fd77::50]", &configured, SlpDecision::kReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    SlpRequest r;
    parseSlpAttributes(c.attributes, &r);
    EXPECT_EQ(int(decideSlpRequest(r, *c.device)), int(c.expected));
  }
}

TEST(SlpReply, UrlAndBytes) {
  SlpUrlFields f;
  f.deviceName = "zeqhub-10417";
  f.productName = "ZEQ Hub 4";
  f.softwareVersion = (20u << 24) | (1u << 16) | 30u;
  f.plainPort = 9200;
  f.tlsPort = 9443;
  f.productId = 319;
  f.hwMajor = 2;
  f.hwMinor = 1;
  const std::string url = buildSlpUrl(ip("192.168.77.50"), f, false);
  EXPECT_EQ(url,
            "service:x-zeqps://192.168.77.50;x-zeq-name=zeqhub-10417;x-zeq-mode=prot;"
            "x-zeq-ver=20.1.30;x-zeq-nettype=ETHER;x-zeq-swid=6;x-zeq-product=ZEQ Hub 4;"
            "x-zeq-up=9200,9443;x-zeq-ids=0000VZDF00000000l0;x-zeq-project=013f:2.1");
  f.wlan = true;
  f.plainPort = 0;
  const std::string v6 = buildSlpUrl(ip("fd77::50"), f, true);
  EXPECT_EQ(v6.rfind("service:x-zeqps://[fd77::50];", 0), 0u) << v6;
  EXPECT_NE(v6.find(";x-zeq-nettype=WLAN;"), std::string::npos);
  EXPECT_NE(v6.find(";x-zeq-up=0,9443;"), std::string::npos);
  EXPECT_EQ(v6.size() - v6.rfind(";x-limited-access"), strlen(";x-limited-access"));

  const std::vector<uint8_t> req = request("service:x-zeqps://");
  const std::vector<uint8_t> reply = buildSlpReply(req.data(), url);
  ASSERT_EQ(reply.size(), 20 + url.size());
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 2);
  EXPECT_EQ(reply[2] << 8 | reply[3], int(reply.size()));
  EXPECT_EQ(reply[4], 0);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 5, reply.begin() + 12),
            std::vector<uint8_t>(req.begin() + 5, req.begin() + 12));
  EXPECT_EQ(reply[12] << 8 | reply[13], 0);
  EXPECT_EQ(reply[14] << 8 | reply[15], 1);
  EXPECT_EQ(reply[16] << 8 | reply[17], 10800);
  EXPECT_EQ(reply[18] << 8 | reply[19], int(url.size()));
  EXPECT_EQ(std::string(reply.begin() + 20, reply.end()), url);
}

}  // namespace
}  // namespace zeq
