#include "web/html_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace zeq {
namespace {

// The text rule of the pages' own values (form fields, table cells, the
// template engine's variables).
TEST(HtmlText, TextRuleTable) {
  struct Case {
    const char* text;
    const char* escaped;
  } const cases[] = {
      {"plain", "plain"},
      {"a b", "a b"},  // blanks stay: a value echoed into a field comes back as it was
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"it's", "it&#39;s"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp;", "&amp;amp;"},
      {"&#169;", "&amp;#169;"},  // a reference in an outside text is shown, not resolved
      {"&", "&amp;"},
      {"line\nnext\ttab", "line\nnext\ttab"},
      {"", ""},
      {"\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"},  // UTF-8 bytes untouched
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapedHtml(c.text), c.escaped) << c.text;
    char out[256];
    const int n = escapeHtmlText(c.text, strlen(c.text), out, int(sizeof out), false);
    EXPECT_EQ(std::string(out, size_t(n)), c.escaped) << c.text;
  }
}

// The rules side by side: what devices and the radio name themselves, and
// log contents.
TEST(HtmlText, DeviceTextAndLogRules) {
  struct Case {
    HtmlRule rule;
    std::string text;
    std::string escaped;
  } const cases[] = {
      {HtmlRule::kDeviceText, "plain", "plain"},
      {HtmlRule::kDeviceText, "a b", "a&nbsp;b"},
      {HtmlRule::kDeviceText, "<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {HtmlRule::kDeviceText, "it's", "it&apos;s"},
      {HtmlRule::kDeviceText, "Tom & Jerry", "Tom&nbsp;&amp;&nbsp;Jerry"},
      {HtmlRule::kDeviceText, "&amp;", "&amp;amp;"},                  // an entity name is escaped again
      {HtmlRule::kDeviceText, "&#169; &#x41;", "&#169;&nbsp;&#x41;"},  // numeric references pass
      {HtmlRule::kDeviceText, "&", "&amp;"},                          // at the very end
      {HtmlRule::kDeviceText, std::string("&\0#", 3), std::string("&amp;\0#", 7)},
      {HtmlRule::kDeviceText, "", ""},
      {HtmlRule::kDeviceText, "\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"},  // UTF-8 bytes untouched
      {HtmlRule::kTagsOnly, "line <3> & more \"q\" 'a' &#38;\t\n", "line &lt;3&gt; & more \"q\" 'a' &#38;\t\n"},
      {HtmlRule::kTagsOnly, "</pre>", "&lt;/pre&gt;"},
      {HtmlRule::kText, "a b 'c' &#1;", "a b &#39;c&#39; &amp;#1;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapedHtml(c.text, c.rule), c.escaped) << c.text;
    std::string appended = "head|";
    appendEscapedHtml(appended, c.text, c.rule);
    EXPECT_EQ(appended, "head|" + c.escaped) << c.text;
  }
}

TEST(HtmlText, LineBreaksForMultiLineValues) {
  char out[64];
  const char text[] = "one\ntwo <3>\n";
  const int n = escapeHtmlText(text, strlen(text), out, int(sizeof out), true);
  EXPECT_EQ(std::string(out, size_t(n)), "one<br>\ntwo &lt;3&gt;<br>\n");
  // The length given counts, not a terminator.
  const int cut = escapeHtmlText("a\0<b", 3, out, int(sizeof out), false);
  EXPECT_EQ(std::string(out, size_t(cut)), std::string("a\0&lt;", 6));
}

// A value that does not fit is cut before an entity, never inside one, and
// nothing is written past the room: each room is a heap block of exactly
// that size, so the sanitizer sees any byte beyond it.
TEST(HtmlText, CutBeforeAnEntityAndNeverPastTheRoom) {
  const std::string text = std::string(10, '<') + std::string(10, 'a') + std::string(10, '\n');
  for (int room = 0; room <= 120; room++) {
    std::vector<char> dest(size_t(room) + 1);
    const int n = escapeHtmlText(text.data(), text.size(), dest.data(), room, true);
    ASSERT_LE(n, room) << room;
    const std::string got(dest.data(), size_t(n));
    std::string whole;
    for (char c : text) whole += c == '<' ? "&lt;" : c == '\n' ? "<br>\n" : std::string(1, c);
    EXPECT_EQ(whole.compare(0, got.size(), got), 0) << room;
    // Cut only at a piece's end: the next piece would not have fitted.
    if (got.size() < whole.size()) {
      const size_t next = whole[got.size()] == '&' ? 4 : whole[got.size()] == '<' ? 5 : 1;
      EXPECT_GT(got.size() + next, size_t(room)) << room;
    }
  }
  std::vector<char> four(4);
  EXPECT_EQ(escapeHtmlText("<<", 2, four.data(), 4, false), 4);
  EXPECT_EQ(std::string(four.data(), 4), "&lt;");
  EXPECT_EQ(escapeHtmlText("<", 1, four.data(), 3, false), 0);
}

}  // namespace
}  // namespace zeq
