#include "services/bonjour_commit_effects.h"

#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/ptable.h"

namespace zeq {
namespace {

TEST(BonjourCommitEffects, ANewInstanceNameIsAnnounced) {
  ParamTable table(makeCatalogueParams());
  int renamed = 0;
  registerBonjourCommitEffects(table.commitEffects(), [&] { renamed++; });
  table.findParam("bonjour_name")->set("Desk");
  table.findParam("sys_name")->set("Lab");
  table.commitParams();
  EXPECT_EQ(renamed, 1);
  table.findParam("bonjour_name")->set("Desk");
  table.commitParams();
  EXPECT_EQ(renamed, 1) << "the same name again is no change";
  // Without a responder there is nothing to register.
  CommitEffects rows;
  registerBonjourCommitEffects(rows, nullptr);
  EXPECT_EQ(rows.apply("bonjour_name", table.settings()), 0);
}

}  // namespace
}  // namespace zeq
