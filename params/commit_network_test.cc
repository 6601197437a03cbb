// The network configuration learns of every committed parameter, after the
// new value is in place and without any parameter lock held, so that it can
// read the parameters it applies.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/commit_effects.h"
#include "params/ptable.h"

namespace zeq {
namespace {

TEST(CommitNetwork, EveryCommittedParameterIsToldWithItsNewValue) {
  ParamTable table(makeCatalogueParams());
  std::vector<std::string> seen;
  updateCommitHooks([&](CommitHooks& h) {
    h = CommitHooks();
    h.networkChanged = [&](const char* name) {
      Param* param = table.findParam(name);
      seen.push_back(std::string(name) + "=" + (param ? param->text() : "?"));
    };
  });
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
  updateCommitHooks([](CommitHooks& h) { h = CommitHooks(); });
}

}  // namespace
}  // namespace zeq
