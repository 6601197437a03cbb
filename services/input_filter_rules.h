// The input filter's rules as values, read from the filter parameters: the
// IP and MAC entries (accepted on a white list, dropped on a black list)
// and, for a white list, the exceptions that keep the appliance's own
// traffic working followed by the closing rule of `protection_level`.
// Nothing here touches the kernel; input_filter.h installs them.
#ifndef ZEQ_SERVICES_INPUT_FILTER_RULES_H_
#define ZEQ_SERVICES_INPUT_FILTER_RULES_H_

#include <stdint.h>

#include <vector>

#include "core/ip_address.h"
#include "core/mac_address.h"

namespace zeq {

class ParamTable;

enum class RuleMatch {
  kSource,              // source address and prefix, any protocol
  kMac,                 // source MAC ("mac")
  kLoopback,            // arriving on "lo"
  kEstablished,         // conntrack state ESTABLISHED,RELATED
  kDhcpReply,           // UDP from port 67 to port 68
  kNeighbourDiscovery,  // ICMPv6 of type icmpType
  kTcpPorts,            // TCP to one of ports[] ("multiport")
  kTcp,                 // any TCP
  kAny,                 // everything
};

struct FilterRule {
  RuleMatch match = RuleMatch::kAny;
  bool accept = false;  // ACCEPT, else DROP
  IpAddress source;     // kSource: already masked to |prefix|
  int prefix = 0;
  MacAddress mac;             // kMac
  uint8_t icmpType = 0;       // kNeighbourDiscovery
  uint16_t ports[2] = {0, 0};  // kTcpPorts
};

struct FamilyRules {
  std::vector<FilterRule> ipv4;
  std::vector<FilterRule> ipv6;
};

// The enabled `ip_filter_` entries that parse, each into the table of its
// family; IPv6 entries only while `ipv6` is on.
FamilyRules ipEntryRules(ParamTable& table);

// The enabled, set `hw_filter_` entries; the same rules serve both tables.
std::vector<FilterRule> macEntryRules(ParamTable& table);

// A white list's tail for one table: the exceptions (loopback, replies to
// the appliance's own connections, DHCP replies while `ip_dhcp` is on,
// IPv6 neighbour and router discovery), then the closing rule of
// `protection_level`. Empty for an unknown level.
std::vector<FilterRule> closingRules(ParamTable& table, bool ipv6Table);

}  // namespace zeq

#endif  // ZEQ_SERVICES_INPUT_FILTER_RULES_H_
