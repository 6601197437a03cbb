// The commit's effect rows: which rows a committed name runs, in which
// order, and that the table's commit runs them for committed changes only.
#include "params/commit_effects.h"

#include <string>
#include <vector>

#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "params/ptable.h"

namespace zeq {
namespace {

// Rows that write their tag into |log| when they run.
void addTagged(CommitEffects& rows, std::vector<std::string>* log, const char* tag, const char* name,
               CommitMatch match) {
  rows.add({name, match, [log, tag](const char* committed, Settings&) {
              log->push_back(std::string(tag) + ":" + committed);
            }});
}

TEST(CommitEffects, RowsMatchByNameOrPrefixInRegistrationOrder) {
  CommitEffects rows;
  std::vector<std::string> log;
  addTagged(rows, &log, "power", "tql_ppwr_", CommitMatch::kPrefix);
  addTagged(rows, &log, "relay", "relay_on", CommitMatch::kName);
  addTagged(rows, &log, "every", "", CommitMatch::kPrefix);
  addTagged(rows, &log, "line", "tql_ppwr_", CommitMatch::kPrefix);
  addTagged(rows, &log, "exact", "tql_ppwr_", CommitMatch::kName);
  MapSettings values;
  const struct {
    const char* name;
    std::vector<std::string> ran;
  } cases[] = {
      // Two prefix rows and the catch-all, in the order they came.
      {"tql_ppwr_3", {"power:tql_ppwr_3", "every:tql_ppwr_3", "line:tql_ppwr_3"}},
      // The bare prefix is also an exact name.
      {"tql_ppwr_", {"power:tql_ppwr_", "every:tql_ppwr_", "line:tql_ppwr_", "exact:tql_ppwr_"}},
      // An exact row takes its name only, not longer ones or a prefix of it.
      {"relay_on", {"relay:relay_on", "every:relay_on"}},
      {"relay_ons", {"every:relay_ons"}},
      {"relay_o", {"every:relay_o"}},
      {"tql_ppw", {"every:tql_ppw"}},
      // A name no row registered: only the catch-all.
      {"sys_name", {"every:sys_name"}},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(rows.apply(c.name, values), static_cast<int>(c.ran.size())) << c.name;
    EXPECT_EQ(log, c.ran) << c.name;
  }
  rows.clear();
  log.clear();
  EXPECT_EQ(rows.apply("tql_ppwr_3", values), 0);
  EXPECT_TRUE(log.empty());
}

TEST(CommitEffects, AnUnregisteredNameRunsNothingAndAnEmptyEffectIsNoRow) {
  CommitEffects rows;
  MapSettings values;
  rows.add({"fan_on", CommitMatch::kName, nullptr});
  EXPECT_EQ(rows.apply("fan_on", values), 0);
  EXPECT_EQ(rows.apply("unknown", values), 0);
  EXPECT_EQ(rows.apply(nullptr, values), 0);
}

// An effect may register rows (a subsystem wired on a commit): the registry
// is not locked while effects run, and the new row runs from the next name.
TEST(CommitEffects, AnEffectMayRegisterRows) {
  CommitEffects rows;
  MapSettings values;
  std::vector<std::string> log;
  rows.add({"a", CommitMatch::kPrefix, [&](const char*, Settings&) {
              addTagged(rows, &log, "late", "a", CommitMatch::kPrefix);
            }});
  EXPECT_EQ(rows.apply("a1", values), 1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(rows.apply("a2", values), 2);
  EXPECT_EQ(log, std::vector<std::string>({"late:a2"}));
}

// Through a table: each committed change runs its rows once, with the new
// value readable and writable through the table's Settings view; volatile
// changes run none.
TEST(CommitEffects, TheCommitRunsTheRowsOfCommittedChanges) {
  const ParamRow kRows[] = {
      {"relay_ctrl", ParamType::Int, "0", kNoLimits, 0, 0, 0x10000000},
      {"relay_eves", ParamType::Int, "0", kNoLimits, 0, 0, 0x10000000},
      {"sys_name", ParamType::String, "", kRanged, 0, 64, 0x40000000},
      {"usb_owner_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 2},
  };
  ParamTable table(kRows);
  std::vector<std::string> log;
  table.commitEffects().add({"", CommitMatch::kPrefix, [&](const char* name, Settings& values) {
                               log.push_back(std::string(name) + "=" + values.text(name));
                             }});
  // A row that writes a parameter sorting behind its own: the same commit
  // takes that change.
  table.commitEffects().add(
      {"relay_ctrl", CommitMatch::kName, [](const char*, Settings& values) { values.setInt("relay_eves", 7); }});
  table.findParam("relay_ctrl")->set("1");
  table.findParam("sys_name")->set("Lab");
  table.findParam("usb_owner_1")->set("10.0.0.7");
  EXPECT_EQ(table.commitParams(), COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RECONFIGURE);
  EXPECT_EQ(log, std::vector<std::string>({"relay_ctrl=1", "relay_eves=7", "sys_name=Lab"}));
  log.clear();
  EXPECT_EQ(table.commitParams(), 0);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace zeq
