#include "services/input_filter.h"

#include <errno.h>
#include <libiptc/libiptc.h>
// Debian's IPv6 header declares its functions without C linkage.
extern "C" {
#include <libiptc/libip6tc.h>
}
#include <linux/netfilter/xt_conntrack.h>
#include <linux/netfilter/xt_mac.h>
#include <linux/netfilter/xt_multiport.h>
#include <linux/netfilter/xt_tcpudp.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <netinet/in.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/platform.h"
#include "core/settings.h"
#include "params/param.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "services/input_filter_rules.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "ipfilter.cpp";
constexpr const char kTable[] = "filter";
constexpr const char kChain[] = "INPUT";

// One match record of an entry: its name, revision and data.
struct MatchPart {
  const char* name;
  uint8_t revision;
  std::vector<uint8_t> data;
};

template <class T>
MatchPart matchOf(const char* name, uint8_t revision, const T& info) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
  return {name, revision, std::vector<uint8_t>(bytes, bytes + sizeof info)};
}

// What a rule asks of the entry's fixed part besides the source.
struct EntryShape {
  uint16_t protocol = 0;
  const char* inInterface = nullptr;
  std::vector<MatchPart> matches;
};

EntryShape shapeOf(const FilterRule& rule, bool ipv6) {
  EntryShape shape;
  switch (rule.match) {
    case RuleMatch::kSource:
    case RuleMatch::kAny:
      break;
    case RuleMatch::kMac: {
      xt_mac_info info{};
      memcpy(info.srcaddr, rule.mac.bytes, sizeof info.srcaddr);
      shape.matches.push_back(matchOf("mac", 0, info));
      break;
    }
    case RuleMatch::kLoopback:
      shape.inInterface = "lo";
      break;
    case RuleMatch::kEstablished: {
      xt_conntrack_mtinfo3 info{};
      info.match_flags = XT_CONNTRACK_STATE;
      info.state_mask = XT_CONNTRACK_STATE_BIT(IP_CT_ESTABLISHED) | XT_CONNTRACK_STATE_BIT(IP_CT_RELATED);
      shape.matches.push_back(matchOf("conntrack", 3, info));
      break;
    }
    case RuleMatch::kDhcpReply: {
      shape.protocol = IPPROTO_UDP;
      xt_udp info{};
      info.spts[0] = info.spts[1] = 67;
      info.dpts[0] = info.dpts[1] = 68;
      shape.matches.push_back(matchOf("udp", 0, info));
      break;
    }
    case RuleMatch::kNeighbourDiscovery: {
      shape.protocol = IPPROTO_ICMPV6;
      ip6t_icmp info{};
      info.type = rule.icmpType;
      info.code[0] = 0;
      info.code[1] = 0xff;
      shape.matches.push_back(matchOf("icmp6", 0, info));
      break;
    }
    case RuleMatch::kTcpPorts: {
      shape.protocol = IPPROTO_TCP;
      xt_multiport_v1 info{};
      info.flags = XT_MULTIPORT_DESTINATION;
      info.count = 2;
      info.ports[0] = rule.ports[0];
      info.ports[1] = rule.ports[1];
      shape.matches.push_back(matchOf("multiport", 1, info));
      break;
    }
    case RuleMatch::kTcp:
      shape.protocol = IPPROTO_TCP;
      break;
  }
  (void)ipv6;
  return shape;
}

// An entry record of either family (|Entry| ipt_entry or ip6t_entry): the
// fixed part, the matches, the standard target. Held in 8-byte words so the
// records are aligned as the kernel's ABI wants them.
template <class Entry>
class EntryRecord {
 public:
  EntryRecord(const EntryShape& shape, bool accept) {
    size_t offset = XT_ALIGN(sizeof(Entry));
    size_t matchesEnd = offset;
    for (const MatchPart& m : shape.matches) matchesEnd += XT_ALIGN(sizeof(xt_entry_match) + m.data.size());
    size_t targetSize = XT_ALIGN(sizeof(xt_standard_target));
    words_.assign((matchesEnd + targetSize + 7) / 8, 0);
    uint8_t* base = bytes();
    for (const MatchPart& m : shape.matches) {
      auto* match = reinterpret_cast<xt_entry_match*>(base + offset);
      size_t size = XT_ALIGN(sizeof(xt_entry_match) + m.data.size());
      match->u.user.match_size = uint16_t(size);
      snprintf(match->u.user.name, sizeof match->u.user.name, "%s", m.name);
      match->u.user.revision = m.revision;
      memcpy(match->data, m.data.data(), m.data.size());
      offset += size;
    }
    auto* target = reinterpret_cast<xt_standard_target*>(base + matchesEnd);
    target->target.u.user.target_size = uint16_t(targetSize);
    // libiptc turns the standard names into their verdicts.
    snprintf(target->target.u.user.name, sizeof target->target.u.user.name, "%s",
             accept ? "ACCEPT" : "DROP");
    entry()->target_offset = uint16_t(matchesEnd);
    entry()->next_offset = uint16_t(matchesEnd + targetSize);
  }
  Entry* entry() { return reinterpret_cast<Entry*>(bytes()); }

 private:
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
  std::vector<uint64_t> words_;
};

void setInInterface(const char* name, char* iface, unsigned char* mask) {
  if (name == nullptr) return;
  size_t length = strlen(name);
  memcpy(iface, name, length);
  // The terminating zero is compared too: exactly this name.
  memset(mask, 0xff, length + 1);
}

EntryRecord<ipt_entry> ipv4Entry(const FilterRule& rule) {
  EntryShape shape = shapeOf(rule, false);
  EntryRecord<ipt_entry> record(shape, rule.accept);
  ipt_ip& ip = record.entry()->ip;
  ip.proto = shape.protocol;
  setInInterface(shape.inInterface, ip.iniface, ip.iniface_mask);
  if (rule.match == RuleMatch::kSource) {
    memcpy(&ip.src, rule.source.ipv4Bytes(), 4);
    prefixToMask(reinterpret_cast<uint8_t*>(&ip.smsk), rule.prefix, 4);
  }
  return record;
}

EntryRecord<ip6t_entry> ipv6Entry(const FilterRule& rule) {
  EntryShape shape = shapeOf(rule, true);
  EntryRecord<ip6t_entry> record(shape, rule.accept);
  ip6t_ip6& ip = record.entry()->ipv6;
  ip.proto = shape.protocol;
  // Unlike IPv4, the IPv6 table compares the protocol only when told to.
  if (shape.protocol != 0) ip.flags |= IP6T_F_PROTO;
  setInInterface(shape.inInterface, ip.iniface, ip.iniface_mask);
  if (rule.match == RuleMatch::kSource) {
    memcpy(&ip.src, rule.source.ipv6Bytes(), 16);
    prefixToMask(reinterpret_cast<uint8_t*>(&ip.smsk), rule.prefix, 16);
  }
  return record;
}

// The INPUT chain of one family's "filter" table, open for changes until
// committed or dropped.
class InputChain {
 public:
  explicit InputChain(bool ipv6) : ipv6_(ipv6) {
    handle_ = ipv6 ? ip6tc_init(kTable) : iptc_init(kTable);
    if (handle_ == nullptr) fail("open");
  }
  ~InputChain() {
    if (handle_ != nullptr) ipv6_ ? ip6tc_free(handle_) : iptc_free(handle_);
  }
  InputChain(const InputChain&) = delete;
  InputChain& operator=(const InputChain&) = delete;

  bool isOpen() const { return handle_ != nullptr; }

  bool flush() {
    if (handle_ == nullptr) return false;
    bool ok = ipv6_ ? ip6tc_flush_entries(kChain, handle_) : iptc_flush_entries(kChain, handle_);
    if (!ok) fail("flush");
    return ok;
  }
  // The rules appended; false at the first that the table refused.
  bool append(const std::vector<FilterRule>& rules) {
    if (handle_ == nullptr) return false;
    for (const FilterRule& rule : rules) {
      bool ok;
      if (ipv6_) {
        auto record = ipv6Entry(rule);
        ok = ip6tc_append_entry(kChain, record.entry(), handle_);
      } else {
        auto record = ipv4Entry(rule);
        ok = iptc_append_entry(kChain, record.entry(), handle_);
      }
      if (!ok) {
        fail("append to");
        return false;
      }
    }
    return true;
  }
  bool commit() {
    if (handle_ == nullptr) return false;
    bool ok = ipv6_ ? ip6tc_commit(handle_) : iptc_commit(handle_);
    if (!ok) fail("commit");
    return ok;
  }

 private:
  void fail(const char* step) {
    int error = errno;
    MLOG(ERR, kUnit, "Error: input filter: cannot %s the %s table: %s", step, ipv6_ ? "IPv6" : "IPv4",
         ipv6_ ? ip6tc_strerror(error) : iptc_strerror(error));
  }

  bool ipv6_;
  xtc_handle* handle_ = nullptr;
};

// Appends |rules| to a fresh handle of one family and commits: whether the
// kernel has them now.
bool install(bool ipv6, const std::vector<FilterRule>& rules) {
  if (rules.empty()) return false;
  InputChain chain(ipv6);
  return chain.append(rules) && chain.commit();
}

// A test-mode step: stored and saved now through the road, announced to
// nobody (the start-up that applies the filter is the one that asked). The
// file is written even when memory held the value already: the step is
// what the next start reads. A save that fails is reported by the road;
// the step then holds in memory only, so the next start repeats it.
void storeStep(ParamTable& table, std::initializer_list<ParamWrite> writes) {
  for (const ParamWrite& write : writes) writeParamText(table, write.name, write.value);
  bool saveFailed = false;
  commitWrites(table, &saveFailed, CommitOptions{.announce = CommitAnnounce::kNone, .pendingBits = COMMIT_SAVE});
  if (saveFailed) MLOG(ERR, kUnit, "Error: input filter: the test mode's step is not saved.");
}

// The test-mode steps before any rule: whether rules are to be installed.
bool passTestMode(ParamTable& table) {
  Settings& s = table.settings();
  std::string test = s.text("protection_test");
  if (!s.isTrue("protection")) {
    if (test == "test") storeStep(table, {{"protection_test", "on"}});
    return false;
  }
  if (test == "test") {
    // The filter tried at the previous start is withdrawn.
    storeStep(table, {{"protection", "off"}, {"protection_test", "on"}});
    return false;
  }
  IpAddress own;
  own.fromText(s.text("ip_addr").c_str());
  if (own.isLinkLocal4() && s.text("protection_level") == "protec_all") {
    // Dropping everything would leave a link-local appliance unreachable.
    storeStep(table, {{"protection", "off"}});
    return false;
  }
  if (test == "on") storeStep(table, {{"protection_test", "test"}});
  return true;
}

// The platform says whether the tables this process sees are the
// appliance's own to change.
bool tablesAreOurs() {
  if (platform().packetFilterIsOwn()) return true;
  MLOG(ERR, kUnit, "Error: input filter: not applied outside the appliance's own network namespace.");
  return false;
}

bool flushChain(bool ipv6) {
  InputChain chain(ipv6);
  return chain.flush() && chain.commit();
}

}  // namespace

int applyIpFilter(ParamTable& table) {
  if (!tablesAreOurs()) return 0;
  flushChain(false);
  flushChain(true);
  if (!passTestMode(table)) return 0;
  Settings& s = table.settings();
  bool ipv6 = s.isTrue("ipv6");

  int installed = 0;
  FamilyRules entries = ipEntryRules(table);
  {
    InputChain v4(false);
    InputChain v6(true);
    if (v4.isOpen() && v6.isOpen()) {
      if (!entries.ipv4.empty() && v4.append(entries.ipv4) && v4.commit()) installed++;
      if (!entries.ipv6.empty() && v6.append(entries.ipv6) && v6.commit()) installed++;
    }
  }
  std::vector<FilterRule> macs = macEntryRules(table);
  if (install(false, macs)) installed++;
  if (ipv6 && install(true, macs)) installed++;

  // An empty white list locks nobody out.
  if (installed == 0) return 0;
  if (!s.isTrue("protection_white")) return 1;
  install(false, closingRules(table, false));
  if (ipv6) install(true, closingRules(table, true));
  return 1;
}

int flushIpFilter() {
  if (!tablesAreOurs()) return 0;
  return flushChain(false) && flushChain(true) ? 1 : 0;
}

}  // namespace zeq
