// Every page of the page table that stores a form, asked with a GET whose
// query carries "action=set" and a new, acceptable value for each field the
// page may store (and its own actions: the monitor boxes, the relay's
// clear, the typed time, the mail check, the backups), changes no
// parameter and sets no clock: a link or an image on another site must not
// change a setting. The same form posted does change one.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/recording_platform_for_test.h"
#include "gtest/gtest.h"
#include "params/param.h"
#include "params/ptable.h"
#include "web/page_table.h"
#include "web/request_bench_for_test.h"

namespace zeq {
namespace {

// The real rows, every page open (access is not what is tested here).
class OpenRegistry : public PageRegistry {
 public:
  OpenRegistry() : PageRegistry(pageTable, kPageTableRows) {}
  int checkPageAccess(int, PageContext&) override { return 1; }
};

class ClockWatch : public RecordingPlatform {
 public:
  int setSystemClock(time_t) override {
    clockSets++;
    return 0;
  }
  int clockSets = 0;
};

std::map<std::string, std::string> allParams() {
  std::map<std::string, std::string> values;
  int count = 0;
  Param* const* items = paramTable().items(&count);
  for (int i = 0; i < count; i++) {
    if (items[i] != nullptr) values[items[i]->name()] = items[i]->text();
  }
  return values;
}

// The field a rule of an allow-list stands for on page 1.
std::string fieldOf(std::string rule) {
  const size_t mark = rule.find('#');
  if (mark != std::string::npos) return rule.substr(0, mark) + "1";
  if (rule.size() > 1 && rule.back() == '_') return rule + "1";
  return rule;
}

std::string urlEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A value the parameter's class takes that differs from what it holds;
// "" when none of the tries fits.
std::string newValueFor(Param& param) {
  const std::string now = param.text();
  for (const char* candidate : {"on", "off", "1", "2", "3", "7", "0", "30", "600", "9100", "en", "de", "tls12",
                                "zeq-get-test", "192.0.2.7", "get.example", "http://get.example/dav"}) {
    if (now != candidate && param.validate(candidate)) return candidate;
  }
  return "";
}

class GetChangesNothingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = allParams();
    // Every feature's page answers (the relay's needs its feature bit).
    setParam("sw_features", std::to_string(0x7fffffff));
    setParam("relay_eves", "5");
    paramTable().commitParams();
  }
  void TearDown() override {
    const std::map<std::string, std::string> now = allParams();
    for (const auto& [name, value] : saved_) {
      if (now.at(name) != value) setParam(name, value);
    }
    paramTable().commitParams();
  }
  static void setParam(const std::string& name, const std::string& value) {
    Param* param = paramTable().findParam(name.c_str());
    if (param != nullptr) param->assign(value.c_str(), -1);
  }
  std::map<std::string, std::string> saved_;
  ClockWatch platform_;
  OpenRegistry registry_;
  WebTestBench bench_{&registry_};
};

TEST_F(GetChangesNothingTest, EverySettingsPageOnlyShowsOnAGet) {
  int pages = 0;
  int fields = 0;
  for (int row = 0; row < kPageTableRows; row++) {
    const PageEntry& entry = pageTable[row];
    if (entry.handler == nullptr || entry.path[0] != '/') continue;
    std::string query = "action=set";
    int pageFields = 0;
    for (const char* const* rule = entry.storable; rule != nullptr && *rule != nullptr; rule++) {
      const std::string field = fieldOf(*rule);
      Param* param = paramTable().findParam(field.c_str());
      if (param == nullptr) continue;
      const std::string value = newValueFor(*param);
      if (value.empty()) continue;
      query += "&" + field + "=" + urlEncoded(value);
      pageFields++;
    }
    // The pages' own actions ride along on every page.
    query += "&MoniFlag_1=on&clear=1&checknow=1&now=2030-01-02+03%3A04%3A05&FanOnLH=H";
    std::string path = entry.path;
    const size_t n = path.find("N.html");
    if (n != std::string::npos) path.replace(n, 1, "1");
    SCOPED_TRACE(path + "?" + query);
    const std::map<std::string, std::string> before = allParams();
    const std::string reply = bench_.exchange("GET " + path + "?" + query + " HTTP/1.1\r\n\r\n");
    ASSERT_FALSE(reply.empty());
    // A page that shows a certificate may answer 500 without one; a form
    // page answers its form.
    if (entry.storable != nullptr) {
      EXPECT_EQ(reply.find("HTTP/1.1 500"), std::string::npos) << reply.substr(0, 200);
    }
    const std::map<std::string, std::string> after = allParams();
    for (const auto& [name, value] : before) EXPECT_EQ(after.at(name), value) << name;
    EXPECT_EQ(platform_.clockSets, 0);
    if (pageFields > 0) pages++;
    fields += pageFields;
  }
  // The table held the settings pages and most of their fields.
  EXPECT_GE(pages, 20);
  EXPECT_GE(fields, 150);

  // The same kind of form posted stores: the check above could fail.
  Param* contact = paramTable().findParam("sys_contact");
  ASSERT_NE(contact, nullptr);
  const std::string value = newValueFor(*contact);
  ASSERT_FALSE(value.empty());
  const std::string form = "action=set&sys_contact=" + urlEncoded(value);
  bench_.exchange("POST /device/description.html HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(contact->text(), value);
}

}  // namespace
}  // namespace zeq
