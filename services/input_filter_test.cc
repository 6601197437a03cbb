// The input filter: the rules the kernel holds after applyIpFilter, read
// back with iptables-legacy (the same legacy tables libiptc writes) in a
// network namespace of the test's own, and the test mode's cycle.
#include "services/input_filter.h"

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "core/private_network_for_test.h"
#include "gtest/gtest.h"
#include "params/commit_effects.h"
#include "params/ptable.h"
#include "services/input_filter_rules.h"

namespace zeq {
namespace {

std::string command(const std::string& line) {
  std::string out;
  FILE* f = popen(line.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
  pclose(f);
  return out;
}

std::vector<std::string> inputRules(const char* tool) {
  std::vector<std::string> rules;
  std::string text = command(std::string(tool) + " -S INPUT 2>&1");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line != "-P INPUT ACCEPT") rules.push_back(line);
    start = end + 1;
  }
  return rules;
}

using Values = std::map<std::string, std::string>;

// Every filter parameter this test touches back at a known state, then |values|.
void setFilterParams(const Values& values) {
  Settings& s = paramTable().settings();
  Values base = {{"protection", "on"}, {"protection_white", "on"}, {"protection_level", "protec_tql"},
                 {"protection_test", "off"}, {"tql_port", "9200"}, {"tql_sslport", "9443"},
                 {"ipv6", "off"}, {"ip_dhcp", "off"}, {"ip_addr", "192.168.77.2"}};
  for (int n = 1; n <= 4; n++) {
    base["ip_filter_on_" + std::to_string(n)] = "off";
    base["ip_filter_" + std::to_string(n)] = "::";
    base["hw_filter_on_" + std::to_string(n)] = "off";
    base["hw_filter_" + std::to_string(n)] = "00:00:00:00:00:00";
  }
  for (const auto& [name, value] : values) base[name] = value;
  for (const auto& [name, value] : base) ASSERT_TRUE(s.setText(name.c_str(), value.c_str())) << name;
}

struct RuleCase {
  const char* what;
  Values values;
  int result;
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
};

const std::vector<std::string> kNone;

TEST(InputFilter, TheKernelHoldsExactlyTheRulesOfEachParameterSet) {
  SKIP_WITHOUT_NAMESPACES();
  const std::vector<std::string> kTail4 = {"-A INPUT -i lo -j ACCEPT",
                                           "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT"};
  const std::vector<std::string> kTail6 = {
      "-A INPUT -i lo -j ACCEPT", "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 133 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 134 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 135 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 136 -j ACCEPT"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<RuleCase> cases = {
      {"white list, USB-server ports",
       {{"ip_filter_on_1", "on"}, {"ip_filter_1", "192.168.1.77/24"}},
       1,
       join(join({"-A INPUT -s 192.168.1.0/24 -j ACCEPT"}, kTail4),
            {"-A INPUT -p tcp -m multiport --dports 9200,9443 -j DROP"}),
       kNone},
      {"a bare address is a host; other ports; DHCP replies pass",
       {{"ip_filter_on_2", "on"}, {"ip_filter_2", "10.1.2.3"}, {"tql_port", "9300"}, {"ip_dhcp", "on"}},
       1,
       join(join({"-A INPUT -s 10.1.2.3/32 -j ACCEPT"}, kTail4),
            {"-A INPUT -p udp -m udp --sport 67 --dport 68 -j ACCEPT",
             "-A INPUT -p tcp -m multiport --dports 9300,9443 -j DROP"}),
       kNone},
      {"disabled and unset entries install nothing, not even the closing rule",
       {{"ip_filter_1", "10.0.0.0/8"}, {"hw_filter_on_1", "on"}},
       0, kNone, kNone},
      {"IPv6 entries are skipped while ipv6 is off",
       {{"ip_filter_on_1", "on"}, {"ip_filter_1", "fd00::/8"}},
       0, kNone, kNone},
      {"black list: entries dropped, no closing rule",
       {{"protection_white", "off"}, {"ip_filter_on_1", "on"}, {"ip_filter_1", "10.9.8.7"},
        {"hw_filter_on_3", "on"}, {"hw_filter_3", "02:ab:cd:00:00:01"}},
       1,
       {"-A INPUT -s 10.9.8.7/32 -j DROP", "-A INPUT -m mac --mac-source 02:ab:cd:00:00:01 -j DROP"},
       kNone},
      {"TCP level, both families, MAC entries in both",
       {{"ipv6", "on"}, {"protection_level", "protec_tcp"}, {"ip_filter_on_1", "on"},
        {"ip_filter_1", "fd00:1::5/64"}, {"ip_filter_on_2", "on"}, {"ip_filter_2", "172.16.0.0/12"},
        {"hw_filter_on_1", "on"}, {"hw_filter_1", "02:00:00:00:00:2a"}},
       1,
       join(join({"-A INPUT -s 172.16.0.0/12 -j ACCEPT",
                  "-A INPUT -m mac --mac-source 02:00:00:00:00:2a -j ACCEPT"},
                 kTail4),
            {"-A INPUT -p tcp -j DROP"}),
       join(join({"-A INPUT -s fd00:1::/64 -j ACCEPT",
                  "-A INPUT -m mac --mac-source 02:00:00:00:00:2a -j ACCEPT"},
                 kTail6),
            {"-A INPUT -p tcp -j DROP"})},
      {"everything closed",
       {{"protection_level", "protec_all"}, {"hw_filter_on_4", "on"}, {"hw_filter_4", "02:00:00:00:00:04"}},
       1,
       join(join({"-A INPUT -m mac --mac-source 02:00:00:00:00:04 -j ACCEPT"}, kTail4), {"-A INPUT -j DROP"}),
       kNone},
      {"a link-local appliance is never closed entirely",
       {{"protection_level", "protec_all"}, {"ip_addr", "169.254.3.4"}, {"ip_filter_on_1", "on"},
        {"ip_filter_1", "10.0.0.1"}},
       0, kNone, kNone},
      {"filter off",
       {{"protection", "off"}, {"ip_filter_on_1", "on"}, {"ip_filter_1", "10.0.0.1"}},
       0, kNone, kNone},
  };
  inPrivateNetwork([&] {
    for (const RuleCase& c : cases) {
      setFilterParams(c.values);
      // Each case starts on the previous case's rules: none may stay.
      EXPECT_EQ(applyIpFilter(paramTable()), c.result) << c.what;
      EXPECT_EQ(inputRules("iptables-legacy"), c.ipv4) << c.what;
      EXPECT_EQ(inputRules("ip6tables-legacy"), c.ipv6) << c.what;
    }
    EXPECT_EQ(flushIpFilter(), 1);
    EXPECT_EQ(inputRules("iptables-legacy"), kNone);
    EXPECT_EQ(inputRules("ip6tables-legacy"), kNone);
  });
}

TEST(InputFilter, TestModeArmsOnceThenWithdrawsAndSaves) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([&] {
    int saves = 0;
    updateCommitHooks([&saves](CommitHooks& h) {
      h.saveParams = [&saves](ParamTable&, const char*) {
        saves++;
        return 0;
      };
    });
    Settings& s = paramTable().settings();
    setFilterParams({{"protection_test", "on"}, {"ip_filter_on_1", "on"}, {"ip_filter_1", "10.0.0.1"}});
    paramTable().commitParams();

    // First start: the rules, and the test is armed.
    EXPECT_EQ(applyIpFilter(paramTable()), 1);
    EXPECT_EQ(s.text("protection_test"), "test");
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(paramTable().findParam("protection_test")->changed()) << "a commit would announce it";
    EXPECT_EQ(inputRules("iptables-legacy").size(), 4u);

    // Next start: the tried filter is withdrawn from the kernel too.
    EXPECT_EQ(applyIpFilter(paramTable()), 0);
    EXPECT_EQ(s.text("protection_test"), "on");
    EXPECT_FALSE(s.isTrue("protection"));
    EXPECT_FALSE(paramTable().findParam("protection")->changed());
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(inputRules("iptables-legacy"), kNone);

    // Filter off with a stale "test": back to "on", no rules.
    s.setText("protection_test", "test");
    EXPECT_EQ(applyIpFilter(paramTable()), 0);
    EXPECT_EQ(s.text("protection_test"), "on");
    EXPECT_EQ(saves, 3);

    // "off" keeps the filter for good, applied again without doubling.
    setFilterParams({{"ip_filter_on_1", "on"}, {"ip_filter_1", "10.0.0.1"}});
    EXPECT_EQ(applyIpFilter(paramTable()), 1);
    EXPECT_EQ(applyIpFilter(paramTable()), 1);
    EXPECT_EQ(inputRules("iptables-legacy").size(), 4u);
    EXPECT_EQ(saves, 3);
    updateCommitHooks([](CommitHooks& h) { h.saveParams = nullptr; });
  });
}

// The rules as values, without the kernel: what each parameter reading gives.
TEST(InputFilterRules, EntriesAreMaskedAndSortedByFamily) {
  setFilterParams({{"ipv6", "on"}, {"ip_filter_on_1", "on"}, {"ip_filter_1", "10.1.2.3/8"},
                   {"ip_filter_on_2", "on"}, {"ip_filter_2", "fe80::1:2/10"}, {"ip_filter_on_3", "on"},
                   {"ip_filter_3", "::"}});
  FamilyRules rules = ipEntryRules(paramTable());
  ASSERT_EQ(rules.ipv4.size(), 1u);
  EXPECT_STREQ(ipToText(rules.ipv4[0].source), "10.0.0.0");
  EXPECT_EQ(rules.ipv4[0].prefix, 8);
  EXPECT_TRUE(rules.ipv4[0].accept);
  ASSERT_EQ(rules.ipv6.size(), 2u);
  EXPECT_STREQ(ipToText(rules.ipv6[0].source), "fe80::");
  EXPECT_EQ(rules.ipv6[0].prefix, 10);
  // Unknown level: no tail at all.
  paramTable().settings().setText("protection_level", "protec_tql");
  EXPECT_EQ(closingRules(paramTable(), true).size(), 7u);
  EXPECT_EQ(closingRules(paramTable(), false).size(), 3u);
}

}  // namespace
}  // namespace zeq
