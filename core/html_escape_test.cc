#include "core/html_escape.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace zeq {
namespace {

TEST(HtmlEscape, Table) {
  struct Case {
    const char* text;
    const char* escaped;
  } const cases[] = {
      {"plain", "plain"},
      {"a b", "a&nbsp;b"},
      {"<script>alert(\"x\")</script>",
       "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"it's", "it&apos;s"},
      {"Tom & Jerry", "Tom&nbsp;&amp;&nbsp;Jerry"},
      {"&amp;", "&amp;amp;"},      // an entity name is escaped again
      {"&#169; &#x41;", "&#169;&nbsp;&#x41;"},  // numeric references pass
      {"&", "&amp;"},              // at the very end
      {"", ""},
      {"\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"},  // UTF-8 bytes untouched
  };
  for (const Case& c : cases) {
    char out[256];
    int n = htmlEscape(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.escaped) << c.text;
    EXPECT_EQ(n, int(strlen(c.escaped))) << c.text;
  }
}

TEST(HtmlEscape, NeverWritesPastTheDestination) {
  // A heap block of exactly |size| bytes for every size: the sanitizer
  // reports any byte written beyond it. The output stops once it holds
  // size - 8 characters, so at most size - 8 + 5 characters and the
  // terminator are written.
  const std::string text = std::string(40, '<') + std::string(40, ' ') + std::string(40, 'a');
  for (int size = 1; size <= 200; size++) {
    std::vector<char> dest(size_t(size), 'x');
    int n = htmlEscape(text.c_str(), dest.data(), size);
    ASSERT_LT(n, size) << size;
    EXPECT_EQ(dest[size_t(n)], '\0') << size;
    EXPECT_EQ(int(strlen(dest.data())), n) << size;
    EXPECT_LE(n, size > 8 ? size - 8 + 5 : 0) << size;
  }
}

TEST(HtmlEscape, CutNeverSplitsAnEntity) {
  char out[20];
  int n = htmlEscape("<<<<<<<<<<", out, sizeof out);
  // Output stops once it holds 12 characters: three whole "&lt;".
  std::string expected;
  for (int i = 0; i < 3; i++) expected += "&lt;";
  EXPECT_EQ(n, 12);
  EXPECT_STREQ(out, expected.c_str());
}

}  // namespace
}  // namespace zeq
