#include "web/page_registry.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "params/ptable.h"
#include "web/page_context.h"
#include "web/response_writer.h"
#include "web/page_table.h"
#include "web/session_table.h"

namespace zeq {
namespace {

uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }
int fixedKeys(char* dest, int count) {
  static int n = 0;
  char text[32];
  snprintf(text, sizeof text, "Key%013d", ++n);
  memcpy(dest, text, size_t(count));
  return 1;
}
SessionPolicy tenMinutes() { return SessionPolicy{true, 10}; }

void setParam(const char* name, const char* value) {
  Param* param = paramTable().findParam(name);
  ASSERT_NE(param, nullptr) << name;
  param->assign(value, -1);
}

class PageRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSessionTableForTest(&sessions_);
    webApplication = &registry_;
    for (const char* name : {"sessKeys", "admin_pwd", "usbMg_pwd", "any_pwd"}) {
      saved_.push_back(paramTable().findParam(name)->text());
    }
  }
  void TearDown() override {
    const char* names[] = {"sessKeys", "admin_pwd", "usbMg_pwd", "any_pwd"};
    for (size_t i = 0; i < saved_.size(); i++) setParam(names[i], saved_[i].c_str());
    webApplication = nullptr;
    setSessionTableForTest(nullptr);
  }

  SessionTable sessions_{fakeClock, fixedKeys, tenMinutes};
  PageRegistry registry_{pageTable, kPageTableRows};
  std::vector<std::string> saved_;
};

TEST_F(PageRegistryTest, TableShape) {
  EXPECT_EQ(pageRowCount, kPageTableRows);
  EXPECT_STREQ(pageTable[0].path, "soSimple");
  EXPECT_STREQ(pageTable[100].path, "/info/wloadstate.html");
  EXPECT_STREQ(pageTable[37].fileName, "usbportN.html");
  EXPECT_STREQ(pageTable[0].fileName, "soSimple");
  int dir = -1;
  HttpRequest http;
  PageContext request(&http);
  request.setRow(7, -1);
  EXPECT_STREQ(registry_.currentPage(request, &dir), "/network/ipv4.html");
  EXPECT_EQ(dir, 8);
  request.setRow(5, -1);
  registry_.currentPage(request, &dir);
  EXPECT_EQ(dir, 0);
  registry_.setReturnPage(request);
  EXPECT_STREQ(request.returnPage(), "/contact.html");
  request.setRow(-1, -1);
  EXPECT_STREQ(registry_.currentPage(request, &dir), "");
  registry_.setReturnPage(request);
  EXPECT_STREQ(request.returnPage(), "/index.html");
}

TEST_F(PageRegistryTest, FindPageTable) {
  struct Row {
    const char* path;
    int row;
    int number;
  } rows[] = {
      {"/index.html", 1, -1},
      {"/security/usbport3.html", 37, 3},
      {"/security/usbport12.html", 37, 12},
      {"/security/usbport.html", 37, 0},
      {"/security/usbportx.html", -1, -1},
      {"/security/usbpsec7.html", 38, 7},
      {"/security/showforg2.html", 46, 2},
      {"/security/usbport123456789.html", 37, 123456789},
      {"/security/usbport1234567890.html", -1, -1},
      {"/security/usbport99999999999999999999.html", -1, -1},
      {"/licences/wpasupplicant.txt", 0, -1},
      {"/licences/wpasupplicant.txt*", 81, -1},
      {"/nosuch.html", -1, -1},
      {"/x.css", 0, -1},
      {".html", 0, -1},
      {"/bin/workload.bmp", 99, -1},
      {"/info/wloadstate.html", 100, -1},
  };
  for (const Row& row : rows) {
    int number = -5;
    EXPECT_EQ(registry_.findPage(row.path, &number), row.row) << row.path;
    EXPECT_EQ(number, row.number) << row.path;
  }
  HttpRequest http;
  PageContext page(&http);
  ResponseWriter response;
  EXPECT_EQ(registry_.callHandler(200, http, page, response), pageResultOf(0));
  EXPECT_EQ(registry_.callHandler(4, http, page, response), pageResultOf(1));
  EXPECT_TRUE(registry_.isRawPage(99));
  EXPECT_FALSE(registry_.isRawPage(101));
}

TEST_F(PageRegistryTest, CheckPageAccessTable) {
  enum Cookie { kNone, kValid, kUnknown, kExpired, kOther };
  struct Row {
    bool sessKeys;
    bool passwords;
    Cookie cookie;
    int rights;  // of the slot behind a valid cookie; 5: the service slot
    int row;     // page row, by its level
    bool allowed;
    const char* errMsg;  // "" none
    int accessLevel;
    const char* sessUsr;  // "" none
    const char* sessAdm;
  } rows[] = {
      // Session keys off: every page, as the administrator.
      {false, true, kNone, 0, 4, true, "", 4, "Admin", "1"},
      {false, false, kNone, 0, 36, true, "", 4, "Admin", "1"},
      // Level 0: no check at all.
      {true, true, kNone, 0, 68, true, "", -1, "", ""},
      {true, true, kValid, 4, 68, true, "", -1, "", ""},
      // No passwords: everything open, as the administrator.
      {true, false, kNone, 0, 4, true, "", 4, "", ""},
      {true, false, kValid, 2, 4, true, "", 4, "", ""},
      // No usable cookie.
      {true, true, kNone, 0, 5, true, "", -1, "", ""},
      {true, true, kNone, 0, 2, false, "Illegal request.You are not logged in.", -1, "", ""},
      {true, true, kOther, 0, 4, false, "Illegal request.You are not logged in.", -1, "", ""},
      // Unknown or timed-out keys.
      {true, true, kUnknown, 0, 5, true, "", -1, "", ""},
      {true, true, kUnknown, 0, 2, false, "Invalid session key", -1, "", ""},
      {true, true, kExpired, 2, 5, true, "", -1, "", ""},
      {true, true, kExpired, 2, 2, false, "Session key timed out", -1, "", ""},
      // Valid sessions by rights.
      {true, true, kValid, 2, 5, true, "", 2, "User", "0"},
      {true, true, kValid, 2, 2, true, "", 2, "User", "0"},
      {true, true, kValid, 2, 36, false, "Insufficient rights", 2, "", ""},
      {true, true, kValid, 2, 4, false, "Insufficient rights", 2, "", ""},
      {true, true, kValid, 3, 36, true, "", 3, "USB Manager", "0"},
      {true, true, kValid, 3, 37, true, "", 3, "USB Manager", "0"},
      {true, true, kValid, 3, 4, false, "Insufficient rights", 3, "", ""},
      {true, true, kValid, 4, 4, true, "", 4, "Admin", "1"},
      {true, true, kValid, 4, 36, true, "", 4, "Admin", "1"},
      // The service slot passes levels 0, 1 and 5 only.
      {true, true, kValid, 5, 5, true, "", 5, "", "0"},
      {true, true, kValid, 5, 2, false, "Insufficient rights", 5, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("row ") + pageTable[row.row].path + " rights " +
                 std::to_string(row.rights) + " cookie " + std::to_string(row.cookie));
    sessions_.reset();
    fakeNow = 100000;
    setParam("sessKeys", row.sessKeys ? "on" : "off");
    setParam("admin_pwd", row.passwords ? "secret-admin" : "");
    setParam("usbMg_pwd", "");
    setParam("any_pwd", "");
    std::string cookie;
    if (row.cookie == kValid || row.cookie == kExpired) {
      SessionView view;
      ASSERT_GE(sessions_.allocate(row.rights == 5 ? 0 : row.rights, row.rights, &view), 0);
      cookie = std::string("lang=de; SessKey=") + view.key;
      if (row.cookie == kExpired) fakeNow += 601 * 100;
    } else if (row.cookie == kUnknown) {
      cookie = "SessKey=ABCDEFGHIJKLMNOP";
    } else if (row.cookie == kOther) {
      cookie = "OldSessKey=ABCDEFGHIJKLMNOP";
    }
    HttpRequest http;
    if (row.cookie != kNone) http.cookie = cookie;
    PageContext request(&http);
    request.setRow(row.row, -1);
    EXPECT_EQ(registry_.checkPageAccess(row.row, request) != 0, row.allowed);
    const char* errMsg = request.vars().find("ErrMsg");
    EXPECT_STREQ(errMsg != nullptr ? errMsg : "", row.errMsg);
    EXPECT_EQ(request.accessLevel(), row.accessLevel);
    const char* user = request.vars().find("SessUsr");
    EXPECT_STREQ(user != nullptr ? user : "", row.sessUsr);
    const char* admin = request.vars().find("SessAdm");
    EXPECT_STREQ(admin != nullptr ? admin : "", row.sessAdm);
    const char* key = request.vars().find("SessKey");
    if (row.allowed && row.cookie == kValid && row.sessUsr[0] != '\0' && row.sessKeys && row.passwords) {
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(cookie.substr(cookie.size() - 16), key);
    }
    const char* god = request.vars().find("SessGod");
    EXPECT_EQ(god != nullptr, row.rights == 5 && row.cookie == kValid && row.sessKeys && row.passwords &&
                                  row.row != 68);
  }
}

TEST_F(PageRegistryTest, TouchingRowsRestartTheIdleTimer) {
  setParam("sessKeys", "on");
  setParam("admin_pwd", "secret-admin");
  SessionView view;
  fakeNow = 1000;
  ASSERT_EQ(sessions_.allocate(4, 4, &view), 2);
  std::string cookie = std::string("SessKey=") + view.key;
  fakeNow = 50000;
  HttpRequest http;
  http.cookie = cookie;
  PageContext request(&http);
  ASSERT_TRUE(registry_.checkPageAccess(61, request));  // no touch flag
  EXPECT_EQ(sessions_.slot(2).lastUse, 1000);
  ASSERT_TRUE(registry_.checkPageAccess(4, request));
  EXPECT_EQ(sessions_.slot(2).lastUse, 50000);
}

TEST_F(PageRegistryTest, TagCountAndParameterTexts) {
  EXPECT_EQ(registry_.tagCount(""), 1);
  EXPECT_EQ(registry_.tagCount("TQABS_"), paramTable().maxIndex("tql_tag_"));
  EXPECT_GT(registry_.tagCount("TQABS_"), 0);
  EXPECT_EQ(registry_.tagCount("ip_filter_on_"), paramTable().maxIndex("ip_filter_on_"));
  EXPECT_EQ(registry_.tagCount("language"), paramTable().findParam("language")->count());
  EXPECT_EQ(registry_.tagCount("sessKeys"), 1);
  EXPECT_EQ(registry_.tagCount("nosuchname"), 0);

  Param* dscr = paramTable().findParam("tql_dscr_2");
  const std::string old = dscr->text();
  dscr->assign("Lab <dongle>", -1);
  char buffer[64];
  EXPECT_EQ(registry_.paramTagValue("tql_dscr_", 2, buffer, sizeof buffer), 12);
  EXPECT_STREQ(buffer, "Lab <dongle>");
  // The '-' flag above the member number.
  EXPECT_EQ(registry_.paramTagValue("tql_dscr_", 0x10002, buffer, sizeof buffer), 12);
  EXPECT_EQ(registry_.paramTagValue("nosuch", int(0x80000000u), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  setParam("admin_pwd", "very-secret");
  EXPECT_EQ(registry_.paramTagValue("admin_pwd", int(0x80000000u), buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "****");
  dscr->assign(old.c_str(), -1);
}

}  // namespace
}  // namespace zeq
