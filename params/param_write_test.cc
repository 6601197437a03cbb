// The writers' road: per-item results by the classes' rules, the secret
// mask, names that are refused before any lookup, and the commit tail (the
// bits, the save, the reconfigure broadcast).
#include "params/param_write.h"

#include <errno.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/support_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"
#include "params/commit_effects.h"
#include "params/ptable.h"
#include "params/reconfigure_counter_for_test.h"

namespace zeq {
namespace {

const ChoiceRow kRelayCtrl[] = {{"fix", "user-defined", nullptr}, {"eve", "event-related", nullptr},
                                {"stat", "status-related", nullptr}};

// Entries as the catalogue has them, one or more of each class.
const ParamRow kRows[] = {
    {"tql_port", ParamType::Int, "9200", kRanged, 1, 65535, 0x40000000},
    {"moniflags", ParamType::Int, "1", kNoLimits, 0, 0, 0x10000002},
    {"monitoring", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
    {"relay_ctrl", ParamType::List, "fix", kNoLimits, 0, 0, 0x10400010, CHOICES(kRelayCtrl)},
    {"sys_name", ParamType::String, "", kRanged, 0, 64, 0x40000000},
    {"admin_pwd", ParamType::String, "", kRanged, 8, 64, 0x40000004},
    {"ip_filter_", ParamType::String, "", kNoLimits, 0, 0, 0x2000100, {}, 2},
    {"hw_filter_", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, 0x0, {}, 2},
    {"ip_router", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x0},
    {"ipv6_addr", ParamType::Ip6, "::", kNoLimits, 0, 0, 0x0},
    {"dns_primary", ParamType::Ip, "0.0.0.0", kNoLimits, 0, 0, 0x40000000},
    {"usb_owner_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 2},
    {"netcon_mac", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, PF_UNAVAILABLE},
};

std::atomic<int> reconfigures{0};

class ParamWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string>* saved = &saved_;
    int* saveResult = &saveResult_;
    int* saveErrno = &saveErrno_;
    updateCommitHooks([saved, saveResult, saveErrno](CommitHooks& h) {
      h.saveParams = [saved, saveResult, saveErrno](ParamTable&, const char* path) {
        saved->push_back(path);
        if (*saveResult != 0) errno = *saveErrno;
        return *saveResult;
      };
    });
  }
  void TearDown() override {
    updateCommitHooks([](CommitHooks& h) { h.saveParams = nullptr; });
  }
  std::string value(const char* name) { return table_.findParam(name)->text(); }

  ParamTable table_{kRows};
  std::vector<std::string> saved_;
  int saveResult_ = 0;
  int saveErrno_ = 0;
};

TEST_F(ParamWriteTest, EachItemIsAcceptedOrRefusedByItsClass) {
  table_.findParam("admin_pwd")->set("old secret");
  table_.findParam("ip_router")->set("10.0.0.1");
  table_.commitParams();
  using S = ParamWriteStatus;
  const struct {
    const char* name;
    std::string text;
    S status;
    const char* shown;  // kAccepted: the value shown; else the error
    const char* held;   // the parameter's value afterwards (null: not checked)
  } cases[] = {
      // Numbers: the range and the characters of kind 2; kind 0 any number.
      {"tql_port", "9300", S::kAccepted, "9300", "9300"},
      {"tql_port", "70000", S::kRefused, "a number from 1 to 65535", "9300"},
      {"tql_port", "93.5", S::kRefused, "a number from 1 to 65535", "9300"},
      {"moniflags", "-7", S::kAccepted, "-7", "-7"},
      {"moniflags", "seven", S::kRefused, "a number", "-7"},
      // Bools: any case passes the check, but only lower case is taken.
      {"monitoring", "on", S::kAccepted, "on", "on"},
      {"monitoring", "ON", S::kRefused, "on or off", "on"},
      {"monitoring", "yes", S::kRefused, "on or off", "on"},
      // Lists: a keyword of the table, exact case.
      {"relay_ctrl", "stat", S::kAccepted, "stat", "stat"},
      {"relay_ctrl", "Fix", S::kRefused, "one of fix, eve, stat", "stat"},
      // Texts: length, markup and control characters; trailing blanks go.
      {"sys_name", "Lab 3  ", S::kAccepted, "Lab 3", "Lab 3"},
      {"sys_name", "<b>", S::kRefused, "0 to 64 characters without control characters or < > { }", "Lab 3"},
      {"sys_name", "two\nlines", S::kRefused, "0 to 64 characters without control characters or < > { }",
       "Lab 3"},
      {"sys_name", std::string("cut\0off", 7), S::kRefused,
       "0 to 64 characters without control characters or < > { }", "Lab 3"},
      {"sys_name", std::string(65, 'x'), S::kRefused, "0 to 64 characters without control characters or < > { }",
       "Lab 3"},
      {"sys_name", std::string(1025, 'x'), S::kRefused, "at most 1024 characters", "Lab 3"},
      {"ip_filter_1", "10.1.0.0/16", S::kAccepted, "10.1.0.0/16", "10.1.0.0/16"},
      {"ip_filter_1", "10.1.0.0/99", S::kRefused,
       "a text without control characters or < > { }, an address with an optional /prefix", "10.1.0.0/16"},
      // Secrets: "****" keeps the secret; the result never shows it.
      {"admin_pwd", "****", S::kAccepted, "****", "old secret"},
      {"admin_pwd", "short", S::kRefused, "8 to 64 characters without control characters", "old secret"},
      {"admin_pwd", "new secret", S::kAccepted, "****", "new secret"},
      // MAC and the three address classes; an unchanged address is no refusal.
      {"hw_filter_2", "00-1A-2b-3c-4d-5e", S::kAccepted, "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
      {"hw_filter_2", "00:1a:2b:3c:4d", S::kRefused, "six hexadecimal groups separated by ':' or '-'", nullptr},
      {"ip_router", "10.0.0.1", S::kAccepted, "10.0.0.1", "10.0.0.1"},
      {"ip_router", "10.0.0.256", S::kRefused, "an IPv4 address a.b.c.d", "10.0.0.1"},
      {"ip_router", "2001:db8::1", S::kRefused, "an IPv4 address a.b.c.d", "10.0.0.1"},
      {"ipv6_addr", "2001:db8::5", S::kAccepted, "2001:db8::5", "2001:db8::5"},
      {"ipv6_addr", "10.0.0.5", S::kRefused, "an IPv6 address", "2001:db8::5"},
      {"dns_primary", "2001:db8::53", S::kAccepted, "2001:db8::53", "2001:db8::53"},
      {"dns_primary", "dns.example", S::kRefused, "an IPv4 or IPv6 address", "2001:db8::53"},
      // Names: unknown, hidden on this product, a family without its index,
      // control characters, too long, empty.
      {"no_such_param", "1", S::kUnknownName, "no such parameter", nullptr},
      {"netcon_mac", "00:00:00:00:00:01", S::kUnknownName, "no such parameter", nullptr},
      {"ip_filter_", "10.0.0.0/8", S::kUnknownName, "no such parameter", nullptr},
      {"ip_filter_3", "10.0.0.0/8", S::kUnknownName, "no such parameter", nullptr},
      {"tql_port\n", "1", S::kBadName, "not a parameter name", nullptr},
      {"tql\x7fport", "1", S::kBadName, "not a parameter name", nullptr},
      {"", "1", S::kBadName, "not a parameter name", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <- " + c.text.substr(0, 20));
    ParamWriteResult r = writeParamText(table_, c.name, c.text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.accepted() ? r.value : r.error, c.shown);
    EXPECT_EQ(r.accepted() ? r.error : r.value, "");
    if (c.held != nullptr) {
      EXPECT_EQ(value(c.name), c.held);
    }
  }
}

TEST_F(ParamWriteTest, NamesWithANulInsideAreRefused) {
  const std::string name("tql_port\0x", 10);
  ParamWriteResult r = writeParamText(table_, name, "9400");
  EXPECT_EQ(r.status, ParamWriteStatus::kBadName);
  EXPECT_EQ(value("tql_port"), "9200");
  r = writeParamText(table_, std::string(61, 'a'), "1");
  EXPECT_EQ(r.status, ParamWriteStatus::kBadName);
}

TEST_F(ParamWriteTest, ABatchIsCommittedOnceSavedAndAnnounced) {
  reconfigures = 0;
  int id = (new ReconfigureCounter(&reconfigures))->start(0x10000);
  ASSERT_GE(id, 0);
  const struct {
    std::vector<ParamWrite> writes;
    int bits;
    size_t saves;
    int reconfigures;
  } batches[] = {
      // Nothing accepted: no commit, no save, nobody told.
      {{{"tql_port", "0"}, {"nothing", "1"}}, 0, 0, 0},
      // A service change and a refused item: the accepted one is committed.
      {{{"tql_port", "9300"}, {"monitoring", "maybe"}}, COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RECONFIGURE, 1, 1},
      // Applied at once: saved, no broadcast.
      {{{"monitoring", "on"}}, COMMIT_CHANGED | COMMIT_SAVE, 2, 1},
      // A restart-class change is reported, not acted on; with a service
      // change in the same batch, one save and one broadcast.
      {{{"ip_router", "10.0.0.9"}, {"sys_name", "Desk"}, {"dns_primary", "10.0.0.53"}}, 0x87, 3, 2},
      // Volatile: committed silently, never saved.
      {{{"usb_owner_1", "10.0.0.7"}}, COMMIT_CHANGED, 3, 2},
      // The same values again change nothing.
      {{{"ip_router", "10.0.0.9"}, {"sys_name", "Desk"}}, 0, 3, 2},
  };
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.writes[0].name);
    ParamWriteReport report = writeParams(table_, batch.writes);
    ASSERT_EQ(report.results.size(), batch.writes.size());
    EXPECT_EQ(report.commitBits, batch.bits);
    EXPECT_FALSE(report.saveFailed);
    EXPECT_EQ(saved_.size(), batch.saves);
    EXPECT_TRUE(eventually([&] { return reconfigures.load() == batch.reconfigures; }));
    for (const ParamWrite& write : batch.writes) {
      if (Param* param = table_.findParam(write.name)) {
        EXPECT_FALSE(param->changed());
      }
    }
  }
  EXPECT_EQ(saved_.back(), "/etc/params.dat");
  // Messages arrive in order: after this last broadcast is counted, the
  // batches without one have been seen to send nothing.
  writeParams(table_, std::vector<ParamWrite>{{"tql_port", "9400"}});
  EXPECT_TRUE(eventually([] { return reconfigures.load() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reconfigures.load(), 3);

  // A file that cannot be written is reported, and the broadcast still goes.
  saveResult_ = -1;
  ParamWriteReport report = writeParams(table_, std::vector<ParamWrite>{{"tql_port", "9500"}});
  EXPECT_TRUE(report.saveFailed);
  EXPECT_EQ(report.commitBits, COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RECONFIGURE);
  EXPECT_TRUE(eventually([] { return reconfigures.load() == 4; }));

  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

size_t countOf(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) count++;
  return count;
}

TEST_F(ParamWriteTest, AFailedSaveIsReportedOncePerCauseAndTheValuesStay) {
  // Whatever an earlier test left: a good save first.
  writeParams(table_, std::vector<ParamWrite>{{"sys_name", "start"}});
  const struct {
    const char* name;
    int result;
    int error;
  } saves[] = {
      {"one", -1, EROFS}, {"two", -1, EROFS}, {"three", -1, ENOSPC}, {"four", -1, ENOSPC},
      {"five", 0, 0},     {"six", -1, EROFS}, {"seven", -1, 0},
  };
  testing::internal::CaptureStderr();
  for (const auto& save : saves) {
    saveResult_ = save.result;
    saveErrno_ = save.error;
    ParamWriteReport report = writeParams(table_, std::vector<ParamWrite>{{"sys_name", save.name}});
    EXPECT_EQ(report.saveFailed, save.result != 0) << save.name;
    // Committed and in effect either way.
    EXPECT_EQ(value("sys_name"), save.name);
    EXPECT_FALSE(table_.findParam("sys_name")->changed());
  }
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(console, "Parameter: saving /etc/params.dat failed (Read-only file system).\n"), 2u) << console;
  EXPECT_EQ(countOf(console, "Parameter: saving /etc/params.dat failed (No space left on device).\n"), 1u)
      << console;
  // A failure without a cause of its own is still one.
  EXPECT_EQ(countOf(console, "Parameter: saving /etc/params.dat failed (Input/output error).\n"), 1u) << console;
  EXPECT_EQ(countOf(console, "Parameter: /etc/params.dat saved again.\n"), 1u) << console;
  EXPECT_EQ(countOf(console, "\n"), 5u) << console;
  saveResult_ = 0;
  writeParams(table_, std::vector<ParamWrite>{{"sys_name", ""}});
}

// The writers that act on their change themselves (start-up, the address
// take-over, SLP, the time, the USB server, the DHCP client) commit without
// a broadcast; command mails broadcast unless a restart follows, and add
// the bits their sets reported before the commit.
TEST_F(ParamWriteTest, TheTailAnnouncesAsTheWriterAsks) {
  reconfigures = 0;
  int id = (new ReconfigureCounter(&reconfigures))->start(0x10000);
  ASSERT_GE(id, 0);
  using A = CommitAnnounce;
  const struct {
    const char* name;
    std::vector<ParamWrite> writes;
    CommitOptions options;
    int bits;
    size_t saves;
    int reconfigures;  // counted over the cases
  } cases[] = {
      {"no broadcast", {{"tql_port", "9301"}}, {.announce = A::kNone}, 0x83, 1, 0},
      {"no broadcast, restart", {{"ip_router", "10.0.0.1"}}, {.announce = A::kNone}, 0x85, 2, 0},
      {"unless restart: a service change", {{"sys_name", "Lab"}}, {.announce = A::kUnlessRestart}, 0x83, 3, 1},
      {"unless restart: with a restart",
       {{"sys_name", "Desk"}, {"ip_router", "10.0.0.2"}},
       {.announce = A::kUnlessRestart},
       0x87,
       4,
       1},
      {"broadcast, restart or not", {{"tql_port", "9302"}, {"ip_router", "10.0.0.3"}}, {}, 0x87, 5, 2},
      {"pending save alone", {}, {.announce = A::kUnlessRestart, .pendingBits = COMMIT_SAVE}, COMMIT_SAVE, 6, 2},
      {"pending reconfigure",
       {},
       {.announce = A::kUnlessRestart, .pendingBits = COMMIT_SAVE | COMMIT_RECONFIGURE},
       COMMIT_SAVE | COMMIT_RECONFIGURE,
       7,
       3},
      {"pending restart",
       {{"tql_port", "9303"}},
       {.announce = A::kUnlessRestart, .pendingBits = COMMIT_RESTART},
       0x87,
       8,
       3},
      {"nothing at all", {}, {.announce = A::kUnlessRestart}, 0, 8, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ParamWrite& write : c.writes) ASSERT_TRUE(writeParamText(table_, write.name, write.value).accepted());
    bool failed = true;
    EXPECT_EQ(commitWrites(table_, &failed, c.options), c.bits);
    EXPECT_FALSE(failed);
    EXPECT_EQ(saved_.size(), c.saves);
    EXPECT_TRUE(eventually([&] { return reconfigures.load() == c.reconfigures; }));
  }
  // Messages arrive in order: once this last broadcast is counted, the
  // cases without one have been seen to send nothing.
  commitWrites(table_, nullptr, {.pendingBits = COMMIT_RECONFIGURE});
  EXPECT_TRUE(eventually([] { return reconfigures.load() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reconfigures.load(), 4);

  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

}  // namespace
}  // namespace zeq
