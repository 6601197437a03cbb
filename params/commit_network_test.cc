// Effect rows run after the new value is in place and without any parameter
// lock held, so that they can read the parameters they apply; the network
// configuration's rows take the address, IPv6 and IP-VLAN parameters.
#include <string>
#include <vector>

#include "core/network_setup.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/commit_effects.h"
#include "params/ptable.h"

namespace zeq {
namespace {

TEST(CommitNetwork, EveryCommittedParameterIsToldWithItsNewValue) {
  ParamTable table(makeCatalogueParams());
  std::vector<std::string> seen;
  table.commitEffects().add({"", CommitMatch::kPrefix, [&](const char* name, Settings& values) {
                               seen.push_back(std::string(name) + "=" + values.text(name));
                             }});
  const std::pair<const char*, const char*> changes[] = {
      {"ip_router", "10.0.0.1"}, {"ipvlan_on_2", "on"}, {"ip_addr", "10.0.0.5"},
      {"ipv6_addr", "2001:db8::5"}, {"sys_name", "lab"}};
  for (const auto& [name, value] : changes) {
    Param* param = table.findParam(name);
    ASSERT_NE(param, nullptr) << name;
    ASSERT_NE(param->set(value), 0) << name;
  }
  table.commitParams();
  EXPECT_EQ(seen, (std::vector<std::string>{"ip_addr=10.0.0.5", "ip_router=10.0.0.1",
                                            "ipv6_addr=2001:db8::5", "ipvlan_on_2=on",
                                            "sys_name=lab"}));
  // Nothing changed since: nobody is told.
  seen.clear();
  table.commitParams();
  EXPECT_TRUE(seen.empty());
}

// Which parameters the network configuration takes: the rows as registered,
// matched against a table of names (a null interface applies nothing).
TEST(CommitNetwork, TheNetworkRowsTakeTheAddressParameters) {
  CommitEffects rows;
  registerNetworkCommitEffects(rows, nullptr);
  MapSettings values;
  const struct {
    const char* name;
    int rows;
  } cases[] = {{"ip_addr", 1},     {"ip_pfxlen", 1},   {"ip_router", 1}, {"ipv6", 1},
               {"ipv6_addr", 1},   {"ipvlan_on_2", 1}, {"ipvlan_", 1},   {"ip_addrx", 0},
               {"ip_dhcp", 0},     {"sys_name", 0},    {"ipv", 0}};
  for (const auto& c : cases) EXPECT_EQ(rows.apply(c.name, values), c.rows) << c.name;
}

}  // namespace
}  // namespace zeq
