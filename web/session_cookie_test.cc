#include "web/session_cookie.h"

#include <string>

#include "gtest/gtest.h"
#include "web/site_match.h"

namespace zeq {
namespace {

TEST(SessionCookie, Table) {
  struct Row {
    const char* header;
    const char* key;  // null: none
  } rows[] = {
      {"SessKey=ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"lang=de; SessKey=ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"a=1;SessKey=0123456789abcdef; b=2", "0123456789abcdef"},
      {"OldSessKey=ABCDEFGHIJKLMNOP", nullptr},
      {"OldSessKey=ABCDEFGHIJKLMNOP; SessKey=0123456789abcdef", "0123456789abcdef"},
      {"SessKey=ABCDEFGHIJKLMNO", nullptr},    // 15 characters
      {"SessKey=ABCDEFGHIJKLMNOPQ", nullptr},  // 17
      {"SessKey=ABCDEFGHIJKLMN-P", nullptr},
      {"SessKey =ABCDEFGHIJKLMNOP", nullptr},
      {"SessKey=short; SessKey=ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"SessKey=ABCDEFGHIJKLMNOP; SessKey=0123456789abcdef", "ABCDEFGHIJKLMNOP"},
      {"x=SessKey=ABCDEFGHIJKLMNOP", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    char key[17] = "unchanged";
    const bool found = findSessionCookie(row.header, key);
    EXPECT_EQ(found, row.key != nullptr) << row.header;
    if (row.key != nullptr) {
      EXPECT_STREQ(key, row.key) << row.header;
    }
  }
  char key[17];
  EXPECT_FALSE(findSessionCookie(nullptr, key));
}

TEST(SiteMatch, Table) {
  struct Row {
    const char* url;
    const char* host;
    int port;
    bool foreign;
  } rows[] = {
      {"http://192.168.77.2", "192.168.77.2", 80, false},
      {"http://192.168.77.2/index.html?x=1", "192.168.77.2", 80, false},
      {"http://192.168.77.2:80", "192.168.77.2", 80, false},
      {"HTTP://Device.Local/x", "device.local", 80, false},
      {"https://192.168.77.2", "192.168.77.2", 443, false},
      {"https://192.168.77.2", "192.168.77.2", 80, true},
      {"http://192.168.77.2:8080", "192.168.77.2", 80, true},
      {"http://other.test", "192.168.77.2", 80, true},
      {"http://192.168.77.2.other.test", "192.168.77.2", 80, true},
      {"http://192.168.77.2@other.test", "192.168.77.2", 80, true},
      {"null", "192.168.77.2", 80, true},
      {"ftp://192.168.77.2", "192.168.77.2", 80, true},
      {"http://[fe80::1]:80/", "[fe80::1]", 80, false},
      {"http://[fe80::1", "[fe80::1]", 80, true},
      {"http://192.168.77.2:999999", "192.168.77.2", 80, true},
      {"http://", "192.168.77.2", 80, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(namesForeignSite(row.url, row.host, row.port), row.foreign) << row.url;
  }
}

}  // namespace
}  // namespace zeq
