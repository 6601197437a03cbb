#include "core/resolve_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/settings_for_test.h"

namespace zeq {
namespace {

// A resolver answer list built from address texts, in the given order.
class ResultList {
 public:
  explicit ResultList(const std::vector<std::string>& texts) : nodes_(texts.size()),
                                                               addrs_(texts.size()) {
    for (size_t i = 0; i < texts.size(); i++) {
      addrinfo& node = nodes_[i];
      memset(&node, 0, sizeof node);
      sockaddr_storage& storage = addrs_[i];
      memset(&storage, 0, sizeof storage);
      if (texts[i].find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, texts[i].c_str(), &a->sin6_addr), 1) << texts[i];
        node.ai_family = AF_INET6;
        node.ai_addrlen = sizeof(sockaddr_in6);
      } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, texts[i].c_str(), &a->sin_addr), 1) << texts[i];
        node.ai_family = AF_INET;
        node.ai_addrlen = sizeof(sockaddr_in);
      }
      node.ai_addr = reinterpret_cast<sockaddr*>(&storage);
      node.ai_next = i + 1 < texts.size() ? &nodes_[i + 1] : nullptr;
    }
  }
  const addrinfo* head() const { return nodes_.empty() ? nullptr : &nodes_[0]; }

 private:
  std::vector<addrinfo> nodes_;
  std::vector<sockaddr_storage> addrs_;
};

TEST(ResolveHost, PickAmongResolverResults) {
  struct Case {
    std::vector<std::string> results;
    bool ipv6;
    bool preferIpv4;
    const char* expected;  // "" = nothing picked
  };
  const Case cases[] = {
      // IPv6 off: only IPv4 counts, the first one wins.
      {{"2001:db8::9", "10.0.0.9", "10.0.0.10"}, false, false, "10.0.0.9"},
      {{"2001:db8::9"}, false, true, ""},
      // IPv6 on, IPv4 preferred: the first IPv4, else the last IPv6.
      {{"2001:db8::9", "10.0.0.9", "10.0.0.10"}, true, true, "10.0.0.9"},
      {{"2001:db8::9", "2001:db8::a"}, true, true, "2001:db8::a"},
      // IPv6 on, not preferring IPv4: the first IPv6, else the last IPv4.
      {{"10.0.0.9", "2001:db8::9", "2001:db8::a"}, true, false, "2001:db8::9"},
      {{"10.0.0.9", "10.0.0.10"}, true, false, "10.0.0.10"},
      {{}, true, false, ""},
  };
  for (const Case& c : cases) {
    ResultList list(c.results);
    IpAddress out;
    pickResolvedAddress(list.head(), c.ipv6, c.preferIpv4, &out);
    std::string got = out.family() == 0 ? "" : ipToText(out);
    EXPECT_EQ(got, c.expected) << "ipv6=" << c.ipv6 << " prefer4=" << c.preferIpv4
                               << " first=" << (c.results.empty() ? "-" : c.results[0]);
  }
}

TEST(ResolveHost, IpvFourPickAfterAnIpv6PickLeavesNoScopeBehind) {
  ResultList list({"fe80::1", "10.0.0.9"});
  IpAddress out;
  pickResolvedAddress(list.head(), true, true, &out);
  ASSERT_EQ(out.family(), AF_INET);
  EXPECT_EQ(out.scopeId(), 0u);
  EXPECT_EQ(out.sockAddrLength(), sizeof(sockaddr_in));
}

TEST(ResolveHost, WithDnsOffOnlyUsableLiteralsResolve) {
  MapSettings s;
  s.put("dns", "0");
  s.put("ipv6", "1");
  struct Case {
    const char* host;
    int result;
    const char* text;
  } const cases[] = {
      {"10.1.2.3", 1, "10.1.2.3"},
      {"fe80::1", 1, "fe80::1"},
      {"192.168.1.0", 0, nullptr},    // a network, not a host
      {"192.168.1.255", 0, nullptr},  // a broadcast
      {"localhost", 0, nullptr},      // names need the resolver
      // 32 characters that are no hexadecimal digits: a name, never an
      // address of raw bytes.
      {"abcdefghijklmnopqrstuvwxyz012345", 0, nullptr},
      {"", 0, nullptr},
      {nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    IpAddress out;
    out.fromText("1.2.3.4");  // stale content must not survive a failure
    EXPECT_EQ(resolveHost(&out, c.host), c.result) << (c.host ? c.host : "(null)");
    if (c.text != nullptr) {
      EXPECT_STREQ(ipToText(out), c.text);
    } else {
      EXPECT_EQ(out.family(), 0) << (c.host ? c.host : "(null)");
    }
  }
}

TEST(ResolveHost, WithDnsOnNamesGoThroughTheResolver) {
  MapSettings s;
  s.put("dns", "1");
  s.put("ipv6", "0");
  IpAddress out;
  // "localhost" comes from the machine's hosts file.
  ASSERT_EQ(resolveHost(&out, "localhost"), 1);
  EXPECT_EQ(out.family(), AF_INET);
  EXPECT_STREQ(ipToText(out), "127.0.0.1");
  // A literal that is no host address still comes back from the resolver
  // as the number it is.
  ASSERT_EQ(resolveHost(&out, "10.0.1.0"), 1);
  EXPECT_STREQ(ipToText(out), "10.0.1.0");
  // IPv6 results only count while IPv6 is on.
  EXPECT_EQ(resolveHost(&out, "fe80::1"), 1);  // usable literal: no resolver
  EXPECT_EQ(resolveHost(&out, "::"), 0);       // no host, and no IPv4 form
}

}  // namespace
}  // namespace zeq
