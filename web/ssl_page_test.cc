#include "web/ssl_page.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

std::vector<TlsCipherName> ciphers(int count) {
  std::vector<TlsCipherName> list;
  for (int i = 0; i < count; i++) list.push_back({"C" + std::to_string(i), "TLSv1.2"});
  return list;
}

TEST(SslPage, CiphersGoTwoToARowAndAnOddLastOneAlone) {
  struct Case {
    int ciphers;
    std::vector<std::string> rows;
  } cases[] = {
      {0, {}},
      {1, {"<td>C0+TLSv1.2</td>"}},
      {2, {"<td>C0+TLSv1.2</td><td>C1+TLSv1.2</td>"}},
      {5,
       {"<td>C0+TLSv1.2</td><td>C1+TLSv1.2</td>", "<td>C2+TLSv1.2</td><td>C3+TLSv1.2</td>",
        "<td>C4+TLSv1.2</td>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cipherRows(ciphers(c.ciphers)), c.rows) << c.ciphers;
}

TEST(SslPage, CipherNamesAreEscaped) {
  EXPECT_EQ(cipherRows({{"A<b>&", "v\"1"}}), std::vector<std::string>{"<td>A&lt;b&gt;&amp;+v&quot;1</td>"});
}

TEST(SslPage, LibraryVersionLosesItsFirstWordAndGetsAComma) {
  struct Case {
    const char* full;
    const char* shown;
  } cases[] = {
      {"OpenSSL 3.0.8 7 Feb 2023", "3.0.8, 7 Feb 2023"},
      {"OpenSSL 3.0.15 3 Sep 2024", "3.0.15, 3 Sep 2024"},
      {"Library 1.2", "1.2"},
      {"Library", "Library"},
  };
  for (const Case& c : cases) EXPECT_EQ(tlsVersionText(c.full), c.shown) << c.full;
}

TEST(SslPage, EncryptionLevelByTheSecuritySetting) {
  EXPECT_EQ(encLevelMarkup(1, false), "Low");
  EXPECT_EQ(encLevelMarkup(2, false), "Medium");
  EXPECT_EQ(encLevelMarkup(3, false), "High");
  EXPECT_EQ(encLevelMarkup(4, true), "Any &nbsp; (+ Legacy )");
  EXPECT_EQ(encLevelMarkup(1, true), "Low &nbsp; (+ Legacy )");
  EXPECT_EQ(encLevelMarkup(0, true), "");
  EXPECT_EQ(encLevelMarkup(5, false), "");
}

}  // namespace
}  // namespace zeq
