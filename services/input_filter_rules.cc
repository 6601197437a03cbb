#include "services/input_filter_rules.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/settings.h"
#include "params/ptable.h"

namespace zeq {
namespace {

std::string indexed(const char* prefix, int n) { return std::string(prefix) + std::to_string(n); }

// The address with the bits beyond |prefix| cleared, as the kernel compares it.
void maskAddress(IpAddress* address, int prefix) {
  uint8_t mask[16];
  int size = address->isIpv6() ? 16 : 4;
  prefixToMask(mask, prefix, size);
  uint8_t* bytes = address->isIpv6() ? address->ipv6Bytes() : address->ipv4Bytes();
  for (int i = 0; i < size; i++) bytes[i] &= mask[i];
}

FilterRule ruleOf(RuleMatch match, bool accept) {
  FilterRule rule;
  rule.match = match;
  rule.accept = accept;
  return rule;
}

}  // namespace

FamilyRules ipEntryRules(ParamTable& table) {
  Settings& s = table.settings();
  bool accept = s.isTrue("protection_white");
  bool ipv6 = s.isTrue("ipv6");
  FamilyRules rules;
  int last = table.maxIndex("ip_filter_");
  for (int n = 1; n <= last; n++) {
    if (!s.isTrue(indexed("ip_filter_on_", n).c_str())) continue;
    std::string text = s.text(indexed("ip_filter_", n).c_str());
    FilterRule rule = ruleOf(RuleMatch::kSource, accept);
    if (!parseAddressPrefix(text.c_str(), &rule.source, &rule.prefix)) continue;
    maskAddress(&rule.source, rule.prefix);
    if (!rule.source.isIpv6()) {
      rules.ipv4.push_back(rule);
    } else if (ipv6) {
      rules.ipv6.push_back(rule);
    }
  }
  return rules;
}

std::vector<FilterRule> macEntryRules(ParamTable& table) {
  Settings& s = table.settings();
  bool accept = s.isTrue("protection_white");
  std::vector<FilterRule> rules;
  int last = table.maxIndex("hw_filter_on_");
  for (int n = 1; n <= last; n++) {
    if (!s.isTrue(indexed("hw_filter_on_", n).c_str())) continue;
    FilterRule rule = ruleOf(RuleMatch::kMac, accept);
    std::string text = s.text(indexed("hw_filter_", n).c_str());
    parseMac(text.c_str(), &rule.mac);
    static const uint8_t kUnset[6] = {};
    if (memcmp(rule.mac.bytes, kUnset, sizeof kUnset) == 0) continue;
    rules.push_back(rule);
  }
  return rules;
}

std::vector<FilterRule> closingRules(ParamTable& table, bool ipv6Table) {
  Settings& s = table.settings();
  std::string level = s.text("protection_level");
  FilterRule closing = ruleOf(RuleMatch::kAny, false);
  if (level == "protec_tql") {
    closing.match = RuleMatch::kTcpPorts;
    closing.ports[0] = uint16_t(s.getInt("tql_port", 9200));
    closing.ports[1] = uint16_t(s.getInt("tql_sslport", 9443));
  } else if (level == "protec_tcp") {
    closing.match = RuleMatch::kTcp;
  } else if (level != "protec_all") {
    return {};
  }
  // The filter decides who may reach the appliance, not whom it may reach:
  // its own connections, loopback and address configuration pass.
  std::vector<FilterRule> rules = {ruleOf(RuleMatch::kLoopback, true),
                                   ruleOf(RuleMatch::kEstablished, true)};
  if (!ipv6Table && s.isTrue("ip_dhcp")) rules.push_back(ruleOf(RuleMatch::kDhcpReply, true));
  if (ipv6Table) {
    for (uint8_t type = 133; type <= 136; type++) {
      FilterRule discovery = ruleOf(RuleMatch::kNeighbourDiscovery, true);
      discovery.icmpType = type;
      rules.push_back(discovery);
    }
  }
  rules.push_back(closing);
  return rules;
}

}  // namespace zeq
