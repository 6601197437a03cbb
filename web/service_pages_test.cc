// The settings pages that show other services: their pure parts (signal
// classes, the relay's event order, the scan table, the card and mail
// texts), the monitor page's category boxes stored through the road, the
// allow-lists against their templates' forms, and the German entries of
// their texts.
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "params/ptable.h"
#include "web/backup_page.h"
#include "web/mail_pages.h"
#include "web/monitor_page.h"
#include "web/network_service_pages.h"
#include "web/page_registry.h"
#include "web/page_table.h"
#include "web/relay_page.h"
#include "web/service_state_vars.h"
#include "web/wifi_pages.h"

namespace zeq {
namespace {

std::string sourceDir() {
  const char* dir = getenv("ZEQ_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServicePages, SignalClassesByLevel) {
  const struct {
    int level;
    int signalClass;
  } rows[] = {
      {-20, 1}, {-44, 1}, {-45, 8}, {-64, 8}, {-65, 6}, {-74, 6},
      {-75, 4}, {-84, 4}, {-85, 2}, {-89, 2}, {-90, 0}, {-120, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(wifiSignalClass(row.level), row.signalClass) << row.level;
}

TEST(ServicePages, RelayEventsOldestFirstAndTiesKeepTheirOrder) {
  const std::vector<RelayEventRow> table = {
      {0x1, 30, "Restart"}, {0x2, 10, "Down"}, {0x4, 20, "Up"}, {0x10, 20, "Power 1"}, {0x20, 5, "Power 2"},
  };
  const struct {
    uint32_t events;
    std::vector<uint32_t> codes;
  } rows[] = {
      {0x7, {0x2, 0x4, 0x1}},          // 30, 10, 20 -> 10, 20, 30
      {0x14, {0x4, 0x10}},             // equal times: bit order
      {0x15, {0x4, 0x10, 0x1}},
      {0x37, {0x20, 0x2, 0x4, 0x10, 0x1}},
      {0x0, {}},
      {0x8 | 0x40000000, {}},          // bits the table does not know
  };
  for (const auto& row : rows) {
    std::vector<uint32_t> codes;
    for (const RelayEventRow& event : pendingRelayEvents(row.events, table)) codes.push_back(event.code);
    EXPECT_EQ(codes, row.codes) << std::hex << row.events;
  }
}

TEST(ServicePages, CardSpaceTexts) {
  const struct {
    uint64_t freeKiB, totalKiB;
    const char* text;
  } rows[] = {
      {0, 7800000, "no"},  // a full card
      {0, 0, "no"},
      {1023, 2048, "yes (1/2 MB free)"},
      {502, 1000, "yes (0/1 MB free)"},  // (KiB + 521) / 1024, rounded down
      {503, 1000, "yes (1/1 MB free)"},
      {3900000, 7800000, "yes (3809/7617 MB free)"},
  };
  for (const auto& row : rows) EXPECT_EQ(sdMountedText(row.freeKiB, row.totalKiB), row.text) << row.freeKiB;
}

TEST(ServicePages, NextMailCheckNeverBelowZero) {
  const struct {
    int64_t next;
    uint64_t ticks;
    int64_t seconds;
  } rows[] = {
      {100, 9000, 10}, {100, 9949, 1}, {100, 9950, 0}, {100, 10000, 0}, {100, 50000, 0}, {0, 0, 0}, {0, 12345, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(secondsUntilMailCheck(row.next, row.ticks), row.seconds) << row.ticks;
}

TEST(ServicePages, EngineIdAndWebDavMethodTexts) {
  EXPECT_EQ(engineIdText(std::string("\x80\x00\x1f\x88\x04ZEQ", 8)), "80001f88045a4551");
  EXPECT_EQ(engineIdText(""), "");
  EXPECT_STREQ(webDavMethodText(-1), "");
  EXPECT_STREQ(webDavMethodText(0), "Basic/MD5");
  EXPECT_STREQ(webDavMethodText(3), "Digest/SHA512");
  EXPECT_STREQ(webDavMethodText(4), "");
}

TEST(ServicePages, ScanTableFragments) {
  WifiScan pending;
  pending.pending = true;
  pending.stations.push_back({2437, 6, -40, "[ESS]", "ignored"});
  EXPECT_EQ(wifiTableBody(pending), "SCANNING|");

  WifiScan none;
  EXPECT_EQ(wifiTableBody(none), "|");  // no supplicant: no state, no rows
  none.state = "INACTIVE";
  EXPECT_EQ(wifiTableBody(none), "INACTIVE|");

  WifiScan scan;
  scan.state = "COMPLETED<i>";
  scan.stations.push_back({2437, 6, -41, "[WPA2-PSK-CCMP][ESS]", "<b>x</b>"});
  scan.stations.push_back({5180, 36, -90, "[IBSS]", ""});
  scan.stations.push_back({2412, 1, -60, "[WPA2-PSK-CCMP][P2P]", "DIRECT-'\"&"});
  EXPECT_EQ(wifiTableBody(scan),
            "COMPLETED&lt;i&gt;|"
            "<tr><td><span class=\"wfl l1 tab\"></span></td>\n"
            "<td id=\"WN1\">&lt;b&gt;x&lt;/b&gt;</td><td id=\"WE1\">[WPA2-PSK-CCMP][ESS]</td>"
            "<td id=\"WB1\"> 2.4GHz </td><td id=\"WF1\">[  6 / 2437]</td><td id=\"WI1\">Infrastructure</td>\n"
            "<td><a class=\"btn tab\" href=\"javascript:trans(1)\" onfocus=\"this.blur();\"> "
            "<span class=\"ic fwd\"></span>transfer</a></td></tr>\n"
            "<tr><td><span class=\"wfl l0 tab\"></span></td>\n"
            "<td id=\"WN2\">unknown</td><td id=\"WE2\">[IBSS]</td>"
            "<td id=\"WB2\"> 5GHz </td><td id=\"WF2\">[ 36 / 5180]</td><td id=\"WI2\">AdHoc </td>\n"
            "<td></td></tr>\n"
            "<tr><td><span class=\"wfl l8 tab\"></span></td>\n"
            "<td id=\"WN3\">DIRECT-&#39;&quot;&amp;</td><td id=\"WE3\">[WPA2-PSK-CCMP][P2P]</td>"
            "<td id=\"WB3\"> 2.4GHz </td><td id=\"WF3\">[  1 / 2412]</td><td id=\"WI3\">SoftAP </td>\n"
            "<td><a class=\"btn tab\" href=\"javascript:trans(3)\" onfocus=\"this.blur();\"> "
            "<span class=\"ic fwd\"></span>transfer</a></td></tr>\n");
}

// The WebDAV words as the pages show them: times only when known, the
// error only once an attempt failed, the spaced times and the retry note
// as markup.
TEST(ServicePages, WebDavStateVariables) {
  const ServiceStatusReaders saved = serviceStatusReaders();
  struct Case {
    WebDavStatus status;
    bool errorShown, retryShown;
  };
  WebDavStatus fresh;
  fresh.state = "Init";
  WebDavStatus failing = fresh;
  failing.state = "Connect to host";
  failing.stateAt = 1700000000;
  failing.errorState = "Error connect to host";
  failing.errorAt = 1700000000;
  failing.retrying = true;
  for (const Case& c : {Case{fresh, false, false}, Case{failing, true, true}}) {
    updateServiceStatusReaders([&c](ServiceStatusReaders& r) { r.webDav = [&c] { return c.status; }; });
    HttpRequest request;
    PageContext page(&request);
    setWebDavStateVars(page, "WebDavBUp");
    EXPECT_STREQ(page.vars().find("WebDavBUpState"), c.status.state);
    EXPECT_EQ(page.vars().find("WebDavBUpSAt") != nullptr, c.status.stateAt != 0);
    EXPECT_EQ(page.vars().find("WebDavBUpOkAt"), nullptr);
    EXPECT_EQ(page.vars().find("WebDavBUpKoStat") != nullptr, c.errorShown);
    VarKind kind = VarKind::kText;
    const char* at = page.vars().find("WebDavBUpKoAt", &kind);
    EXPECT_EQ(at != nullptr, c.errorShown);
    if (at != nullptr) {
      EXPECT_EQ(std::string(at).rfind(" &nbsp; " + dateTimeText(c.status.errorAt), 0), 0u) << at;
      EXPECT_EQ(kind, VarKind::kMarkup);
    }
    const char* retry = page.vars().find("WebDavBUpRetry");
    EXPECT_EQ(retry != nullptr, c.retryShown);
    if (retry != nullptr) {
      EXPECT_STREQ(retry, " &nbsp; (try again in some minutes)");
    }
  }
  EXPECT_EQ(dateTimeText(0), "");
  updateServiceStatusReaders([&saved](ServiceStatusReaders& r) { r = saved; });
}

// The monitor form through the page table's row, as a POST.
class MonitorFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webApplication = &registry_;
    for (const char* name : kNames) saved_.push_back(paramTable().findParam(name)->text());
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); i++) paramTable().findParam(kNames[i])->assign(saved_[i].c_str(), -1);
    paramTable().commitParams();
    webApplication = nullptr;
  }
  FormStoreReport post(const std::string& form) {
    HttpRequest request;
    request.method = METHOD_POST;
    request.formBody = form;
    PageContext page(&request);
    int number = -1;
    page.setRow(registry_.findPage("/device/monitor.html", &number), number);
    return storeMonitorForm(page);
  }
  std::string text(const char* name) { return paramTable().findParam(name)->text(); }

  static constexpr const char* kNames[] = {"moniflags", "monitoring", "monibuphh"};
  PageRegistry registry_{pageTable, kPageTableRows};
  std::vector<std::string> saved_;
};

TEST_F(MonitorFormTest, TheBoxesMakeTheFlagWord) {
  const struct {
    const char* form;
    const char* moniflags;
  } rows[] = {
      {"action=set&monitoring=on&MoniFlag_0=on&MoniFlag_4=on", "17"},
      {"action=set&MoniFlag_1=on&MoniFlag_2=on&MoniFlag_3=on", "14"},
      {"action=set&monitoring=on", "0"},  // no box ticked
      {"action=set&moniflags=31", "0"},   // not a field of the page
  };
  for (const auto& row : rows) {
    paramTable().findParam("moniflags")->assign("5", -1);
    paramTable().commitParams();
    const FormStoreReport report = post(row.form);
    EXPECT_EQ(text("moniflags"), row.moniflags) << row.form;
    ASSERT_FALSE(report.writes.results.empty()) << row.form;
    EXPECT_EQ(report.writes.results.back().name, "moniflags") << row.form;
    EXPECT_TRUE(report.writes.commitBits & COMMIT_CHANGED) << row.form;
  }
  // The same word again writes nothing of it; a refused field keeps its
  // value and has its result.
  paramTable().findParam("moniflags")->assign("17", -1);
  paramTable().commitParams();
  const std::string hour = text("monibuphh");
  const FormStoreReport same = post("action=set&MoniFlag_0=on&MoniFlag_4=on&monibuphh=99");
  ASSERT_EQ(same.writes.results.size(), 1u);
  EXPECT_EQ(same.writes.results[0].name, "monibuphh");
  EXPECT_FALSE(same.writes.results[0].accepted());
  EXPECT_EQ(text("monibuphh"), hour);
  EXPECT_EQ(text("moniflags"), "17");
  // Without "action=set" nothing is stored.
  EXPECT_TRUE(post("action=bupnow&MoniFlag_1=on").writes.results.empty());
  EXPECT_EQ(text("moniflags"), "17");
}

// Each row's allow-list is its template's form: no field of the page is
// left unstorable, and nothing the form does not carry may be stored.
TEST(ServicePages, AllowListsAreTheTemplatesForms) {
  PageRegistry registry(pageTable, kPageTableRows);
  webApplication = &registry;
  static const std::regex kField("<(?:input|select|textarea)[^>]* name=\"([^\"{]*)\"");
  static const std::regex kOwn("action|checknow|clear|file|MoniFlag_.*");
  for (const char* path : {"/network/wifi.html", "/network/bonjour.html", "/network/servers.html",
                           "/network/email.html", "/device/notify.html", "/device/monitor.html",
                           "/device/relay.html", "/maintenance/backup.html"}) {
    SCOPED_TRACE(path);
    const std::string source = readFile(sourceDir() + "/romfs/templates" + path);
    ASSERT_FALSE(source.empty());
    HttpRequest request;
    PageContext page(&request);
    int number = -1;
    page.setRow(registry.findPage(path, &number), number);
    std::set<std::string> fields;
    for (std::sregex_iterator it(source.begin(), source.end(), kField), end; it != end; ++it) {
      const std::string field = (*it)[1];
      if (std::regex_match(field, kOwn)) continue;
      fields.insert(field);
      EXPECT_TRUE(registry.mayStore(page, field.c_str())) << field;
    }
    ASSERT_NE(pageEntry(page), nullptr);
    for (const char* const* item = pageEntry(page)->storable; *item != nullptr; item++) {
      const std::string rule = *item;
      bool used = false;
      for (const std::string& field : fields) used = used || field == rule || field.rfind(rule, 0) == 0;
      EXPECT_TRUE(used) << rule << " is on the list but not in the form";
    }
    EXPECT_FALSE(registry.mayStore(page, "admin_pwd"));
    EXPECT_FALSE(registry.mayStore(page, "moniflags"));
  }
  HttpRequest request;
  PageContext scan(&request);
  int number = -1;
  scan.setRow(registry.findPage("/network/wifis.html", &number), number);
  EXPECT_FALSE(registry.mayStore(scan, "wifi"));
  webApplication = nullptr;
}

// Every text these pages translate, and those they take from other tables,
// has its German entry.
TEST(ServicePages, EveryTranslatedTextHasAGermanEntry) {
  std::set<std::string> german;
  std::istringstream po(readFile(sourceDir() + "/po/de.po"));
  std::string line;
  while (std::getline(po, line)) {
    if (line.rfind("msgid \"", 0) == 0 && line.size() > 8) german.insert(line.substr(7, line.size() - 8));
  }
  ASSERT_FALSE(german.empty());
  std::set<std::string> texts;
  static const std::regex kText("getmuText\\(\"([^\"]+)\"\\)");
  for (const char* file : {"backup_page.cc", "mail_pages.cc", "monitor_page.cc", "network_service_pages.cc",
                           "relay_page.cc", "service_state_vars.cc", "wifi_pages.cc"}) {
    const std::string source = readFile(sourceDir() + "/web/" + file);
    ASSERT_FALSE(source.empty()) << file;
    for (std::sregex_iterator it(source.begin(), source.end(), kText), end; it != end; ++it) texts.insert((*it)[1]);
  }
  // Texts passed through a table or a choice.
  for (const char* name : kMonitorCategoryNames) texts.insert(name);
  for (const char* text : {"Closed (fixed)", "Open (fixed)", "Closed", "open", "Status", "Event",
                           "SD card not found, please insert SD card.", "SD card found, but formatting required.",
                           "SD card found, but write protected.", "SD card found.", "Required (FAT32)",
                           "not required", "Backup monitoring data...", "Send email now..."}) {
    texts.insert(text);
  }
  EXPECT_GE(texts.size(), 30u);
  std::string missing;
  for (const std::string& text : texts) {
    if (german.count(text) == 0) missing += "\"" + text + "\"\n";
  }
  EXPECT_TRUE(missing.empty()) << "not in po/de.po:\n" << missing;
}

}  // namespace
}  // namespace zeq
