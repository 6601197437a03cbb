#include "web/template_processor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

// The request, registry and files of a template, as a table.
class FakeHost : public TemplateHost {
 public:
  std::map<std::string, std::pair<std::string, TagKind>> vars;
  std::map<std::string, std::string> params;  // "fam_2" for members
  std::map<std::string, bool> truth;
  std::map<std::string, int> counts;
  std::map<std::string, int> pages;  // path -> level
  std::map<std::string, std::string> includes;
  int level = 4;
  std::vector<int> indices;  // indices seen for "fam_"

  TagValue tagValue(std::string_view name, int index) override {
    std::string key(name);
    auto var = vars.find(key);
    if (var != vars.end()) return TagValue{var->second.first, var->second.second};
    if (!key.empty() && key.back() == '_' && index >= 0) {
      indices.push_back(index);
      key += std::to_string(index & 0xffff);
    }
    auto param = params.find(key);
    return TagValue{param != params.end() ? param->second : std::string()};
  }
  int listCount(std::string_view name) override {
    auto var = vars.find(std::string(name) + "#");
    if (var != vars.end()) return atoi(var->second.first.c_str());
    auto count = counts.find(std::string(name));
    return count != counts.end() ? count->second : 0;
  }
  bool paramIsTrue(std::string_view name, int) override {
    auto t = truth.find(std::string(name));
    return t != truth.end() && t->second;
  }
  int linkLevel() override { return level; }
  int pageLevel(std::string_view path) override {
    auto page = pages.find(std::string(path));
    return page != pages.end() ? page->second : -1;
  }
  std::string translate(std::string_view text) override {
    return text == "Hello" ? "Hallo" : std::string(text);
  }
  std::optional<std::string> includeText(std::string_view path) override {
    auto include = includes.find(std::string(path));
    if (include == includes.end()) return std::nullopt;
    return include->second;
  }
};

std::string expand(FakeHost& host, const std::string& text, int size = 8192, bool* overrun = nullptr) {
  std::vector<char> out(size_t(size), '\0');
  TemplateProcessor processor(host, text);
  int length = processor.expand(out, false);
  EXPECT_GE(length, 0);
  EXPECT_LT(length, size);
  if (overrun != nullptr) *overrun = processor.overrun();
  return std::string(out.data(), size_t(length));
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; i++) text += piece;
  return text;
}

FakeHost standardHost() {
  FakeHost host;
  host.vars["v"] = {"V", TagKind::kText};
  host.vars["list#"] = {"3", TagKind::kText};
  host.vars["which"] = {"s", TagKind::kText};
  host.vars["m"] = {"3", TagKind::kText};
  host.vars["dev"] = {"<script>alert(1)</script>", TagKind::kTextBreaks};
  host.vars["cert"] = {"line1\nline2 & more", TagKind::kTextBreaks};
  host.vars["mark"] = {"<b class=\"x\">bold</b>", TagKind::kMarkup};
  host.params["n"] = "3";
  host.params["s"] = "abc";
  host.params["p"] = "\" onmouseover=x &amp;";
  host.params["fam_1"] = "first";
  host.params["fam_2"] = "second";
  host.params["zero"] = "0";
  host.truth["on_p"] = true;
  host.truth["off_p"] = false;
  host.counts["fam_"] = 2;
  host.pages["/sitemap.html"] = 4;
  host.pages["/start.html"] = 2;
  host.pages["/security/usb.html"] = 3;
  host.pages["/security/usbport1.html"] = 3;
  host.includes["/inc.html"] = "[included {v}]";
  host.includes["/self.html"] = "x{./self.html}";
  host.includes["/../up.html"] = "escaped";
  return host;
}

TEST(TemplateProcessor, Table) {
  struct Row {
    const char* text;
    const char* expected;
    int level;
  } rows[] = {
      // Loops, indices and counts.
      {"{[3+1]{$_},}", "1,2,3,", 4},
      {"{[2]{#};}", "1;2;", 4},
      {"{[2-3]{$_}|}", "-3|-2|", 4},
      // An index of -1 counts as none.
      {"{[2-1]{$_}|}", "-2147483648|0|", 4},
      {"{[2+7]{$_3} {$_+10};}", "007 17;008 18;", 4},
      {"{[list]x}", "xxx", 4},
      {"{[fam_+1]{fam_}/}", "first/second/", 4},
      {"{[0]never}after", "after", 4},
      {"{[2]{[2]ab}|}", "abab|abab|", 4},
      {"{#list} {#fam_} {#nosuch}", "3 2 0", 4},
      {"{[3+1]{~?o|e}}", "oeo", 4},
      {"{fam_-2}", "first", 4},
      {"{[2+1]{-fam_}.}", "first.second.", 4},
      // Conditions.
      {"{YESon_p?on|off} {YESoff_p?on|off}", "on off", 4},
      {"<input {YESXon_p}><input {YESXoff_p}><input {NOXoff_p}>",
       "<input checked=\"checked\"><input ><input checked=\"checked\">", 4},
      {"{YESon_p}{NOon_p}", "10", 4},
      {"{v?yes|no}{nosuch?yes|no}{zero?yes|no}", "yesnoyes", 4},
      {"{#list?yes|no}{?v?yes|no}", "nono", 4},
      {"{n<5?lt|ge}{n>5?gt|le}{s=ABC?eq|ne}{s!abc?ne|eq}{n]?always|never}", "ltleeqeqalways", 4},
      {"{n={m}?same|diff}{n=#?one|other}{[3+2]{n=#?I|-}}", "sameotherI--", 4},
      {"{{which}} {n={nosuch}x?a|b}", "abc b", 4},
      // Unknown tags, braces and escapes.
      {"a{nosuch}b{?nosuch}c{Upper}d", "abcd", 4},
      {"p { color: red; }\n{\n}", "p { color: red; }\n{\n}", 4},
      {"\\{v\\} {v}", "{v} V", 4},
      {"abc{name", "abc", 4},
      {"abc{n?x|y", "abcx", 4},
      // Macros, in and out of script.
      {"ML(\"Hello\") Ml(\"Hello\") ML(\"Other (x)\") Mx MLx", "\"Hallo\" Hallo \"Other (x)\" Mx MLx", 4},
      {"<script type=\"t\">if (a) { b(); } ML(\"Hello\") Ml(\"Hello\")</script>{v}",
       "<script type=\"t\">if (a) { b(); } \"Hallo\" Hallo</script>V", 4},
      {"<script>{v}</script>", "<script>V</script>", 4},
      // Includes.
      {"({./inc.html})", "([included V])", 4},
      {"({./nosuch.html})", "()", 4},
      {"({./../up.html})({/../up.html})", "()()", 4},
      {"[{./self.html}]", "[xxxxxxxx]", 4},
      // Link blanking.
      {"<a href=\"/sitemap_{lang}.html\">m</a>", "<a class=\"noref\" href=\"\">m</a>", 2},
      {"<a href=\"/sitemap_{lang}.html\">m</a>", "<a class=\"noref\" href=\"\">m</a>", 3},
      {"<a href=\"/sitemap_{lang}.html\">m</a>", "<a href=\"/sitemap_.html\">m</a>", 4},
      {"<a href=\"/security/usb_{lang}.html\">u</a>", "<a href=\"/security/usb_.html\">u</a>", 3},
      {"<a href=\"/security/usb_{lang}.html\">u</a>", "<a class=\"noref\" href=\"\">u</a>", 2},
      {"<a href=\"/security/usbport{$_}_{lang}.html\">p</a>", "<a class=\"noref\" href=\"\">p</a>", 2},
      {"<a href=\"/start_{lang}.html\">s</a>", "<a href=\"/start_.html\">s</a>", 2},
      {"<a href=\"/sitemap_{lang}.html?x=1\">q</a>", "<a href=\"/sitemap_.html?x=1\">q</a>", 2},
      // Hostile values come out escaped; markup stays.
      {"<i title=\"{p}\">{p}</i>",
       "<i title=\"&quot; onmouseover=x &amp;amp;\">&quot; onmouseover=x &amp;amp;</i>", 4},
      {"{dev}|{mark}|{cert}",
       "&lt;script&gt;alert(1)&lt;/script&gt;|<b class=\"x\">bold</b>|line1<br>\nline2 &amp; more", 4},
      {"{dev=<script>alert(1)</script>?raw compared|escaped}", "raw compared", 4},
  };
  for (const Row& row : rows) {
    FakeHost host = standardHost();
    host.vars["lang"] = {"", TagKind::kText};
    host.level = row.level;
    EXPECT_EQ(expand(host, row.text), row.expected) << row.text;
  }
}

TEST(TemplateProcessor, MemberNumberIsTheLowSixteenBits) {
  FakeHost host = standardHost();
  EXPECT_EQ(expand(host, "{[2+1]{-fam_}}"), "firstsecond");
  EXPECT_EQ(host.indices, (std::vector<int>{0x10001, 0x10002}));
}

TEST(TemplateProcessor, OverrunStopsThePageWithinTheBuffer) {
  FakeHost host = standardHost();
  host.vars["big"] = {std::string(3000, 'x'), TagKind::kText};
  const int size = kTemplateReserve + 2000;
  bool overrun = false;
  std::string out = expand(host, "{[100]{big}<&>}", size, &overrun);
  EXPECT_TRUE(overrun);
  EXPECT_LT(int(out.size()), size);
  EXPECT_EQ(out.substr(0, 29), "\n<br>ERROR BUFFER OVERRUN?! (");
  // A value is cut to the room left, never beyond, and an entity never in two.
  host.vars["amps"] = {std::string(5000, '&'), TagKind::kText};
  out = expand(host, "{amps}", size, &overrun);
  EXPECT_LE(int(out.size()), size - 1);
  EXPECT_EQ(out.size() % 5, 0u) << out.size();
}

TEST(TemplateProcessor, DeepNestingAndNestedLoopsAreBounded) {
  FakeHost host = standardHost();
  EXPECT_EQ(expand(host, repeated("{v?", 20000) + "inner"), "");
  // Nested loops multiply their runs: 2^30 bodies that write nothing, and
  // 2^16 repeats of a long tail that lies past the nesting limit, both stop
  // as on an overrun instead of running for hours.
  for (const std::string& loops :
       {repeated("{[2]", 30) + repeated("}", 30), repeated("{[256]", 2) + repeated("{[2]", 20000)}) {
    bool overrun = false;
    expand(host, loops, 8192, &overrun);
    EXPECT_TRUE(overrun) << loops.substr(0, 40);
  }
  // Within the bounds, nesting and loops work as written.
  EXPECT_EQ(expand(host, "{v?{v?{v?deep|}|}|}"), "deep");
  EXPECT_EQ(expand(host, "{[2]{[3]x}}"), "xxxxxx");
}

// Random templates built from the engine's own pieces: whatever comes, the
// output stays in its buffer.
TEST(TemplateProcessor, SeededRandomTemplatesStayInTheirBuffer) {
  const char* pieces[] = {"{",  "}",  "[",   "]",    "?",   "|",  "<",   ">",    "=",  "!",  "\\",
                          "#",  "~",  "$_",  "-",    "+",   "M",  "L",   "l",    "(",  ")",  "\"",
                          "h",  "ref=\"/", "sitemap_{lang}.html\"", "<script ", "</script>", "{./inc.html}",
                          "{./self.html}", "{[3+1]", "{[fam_]", "{v", "{dev}", "{YESon_p?", "{n<", "{{which}}",
                          "ML(\"Hello\")", "x", " ", "\n", "\t", "\xff", std::string(1, '\0').c_str(), "9"};
  const int pieceCount = int(sizeof pieces / sizeof pieces[0]);
  std::mt19937 random(20261213);
  for (int round = 0; round < 3000; round++) {
    std::string text;
    const int n = int(random() % 60);
    for (int i = 0; i < n; i++) {
      const int piece = int(random() % unsigned(pieceCount));
      text += piece == pieceCount - 2 ? std::string(1, '\0') : std::string(pieces[piece]);
    }
    FakeHost host = standardHost();
    host.level = int(random() % 5);
    const int size = kTemplateReserve + 1 + int(random() % 3000);
    expand(host, text, size);
  }
}

}  // namespace
}  // namespace zeq
