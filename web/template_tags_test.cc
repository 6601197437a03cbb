#include "web/template_tags.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

// Answers "name@index" for every tag and records what it was asked.
class EchoHost : public TemplateHost {
 public:
  std::vector<std::string> asked;
  std::map<std::string, bool> on;
  std::map<std::string, int> counts;

  TagValue tagValue(std::string_view name, int index) override {
    const std::string key = std::string(name) + "@" + std::to_string(index);
    asked.push_back(key);
    if (name == "unknown") return TagValue{"ignored", TagKind::kText, false};
    if (name == "long") return TagValue{std::string(5000, 'l'), TagKind::kMarkup};
    return TagValue{key, TagKind::kTextBreaks};
  }
  int listCount(std::string_view name) override {
    auto count = counts.find(std::string(name));
    return count != counts.end() ? count->second : 0;
  }
  bool paramIsTrue(std::string_view name, int index) override {
    auto it = on.find(std::string(name) + "@" + std::to_string(index));
    return it != on.end() && it->second;
  }
  int linkLevel() override { return 4; }
  int pageLevel(std::string_view) override { return -1; }
  std::string translate(std::string_view text) override { return std::string(text); }
  std::optional<std::string> includeText(std::string_view) override { return std::nullopt; }
};

TEST(TemplateTags, TheEnginesOwnValuesComeBeforeThePages) {
  struct Row {
    const char* name;
    int index;
    const char* text;
    TagKind kind;
    const char* asked;  // what the page was asked, "" for nothing
  } rows[] = {
      {"$_", 4, "4", TagKind::kMarkup, ""},
      {"$_3", 7, "007", TagKind::kMarkup, ""},
      {"$_40", 7, "00000000000000000007", TagKind::kMarkup, ""},
      {"$_+10", 7, "17", TagKind::kMarkup, ""},
      {"$_", kNoIndex, "-2147483648", TagKind::kMarkup, ""},
      {"YESXsw", 2, "checked=\"checked\"", TagKind::kMarkup, ""},
      {"NOXsw", 2, "", TagKind::kMarkup, ""},
      {"YESsw", 2, "1", TagKind::kText, ""},
      {"NOsw", 1, "1", TagKind::kText, ""},
      {"_name", 3, "name@-2147483648", TagKind::kTextBreaks, "name@-2147483648"},
      {"__name", 3, "__name@3", TagKind::kTextBreaks, "__name@3"},
      {"-fam_", 1, "fam_@65537", TagKind::kTextBreaks, "fam_@65537"},
      {"plain", 5, "plain@5", TagKind::kTextBreaks, "plain@5"},
      // An index of -1 counts as none.
      {"plain", -1, "plain@-2147483648", TagKind::kTextBreaks, "plain@-2147483648"},
  };
  for (const Row& row : rows) {
    EchoHost host;
    host.on["sw@2"] = true;
    const TagValue value = tagValue(host, row.name, row.index);
    EXPECT_EQ(value.text, row.text) << row.name;
    EXPECT_EQ(value.kind, row.kind) << row.name;
    EXPECT_TRUE(value.known) << row.name;
    EXPECT_EQ(host.asked.empty() ? std::string() : host.asked.front(), row.asked) << row.name;
  }
}

TEST(TemplateTags, APagesValueIsCutToTheRoomOfAValueAndAnUnknownOneIsEmpty) {
  EchoHost host;
  const TagValue cut = tagValue(host, "long", kNoIndex);
  EXPECT_EQ(cut.text.size(), kMaxTagValue);
  EXPECT_EQ(cut.kind, TagKind::kMarkup);
  const TagValue unknown = tagValue(host, "unknown", kNoIndex);
  EXPECT_FALSE(unknown.known);
  EXPECT_EQ(unknown.text, "");
}

TEST(TemplateTags, NamesLoopsAndConditions) {
  struct Split {
    const char* name;
    const char* base;
    int index;
  } splits[] = {{"fam_-2", "fam_", 1}, {"a-b", "a-b", 9}, {"-3", "-3", 9}, {"x-", "x-", 9}, {"a-1-12", "a-1", 11}};
  for (const Split& row : splits) {
    std::string name = row.name;
    EXPECT_EQ(splitIndex(&name, 9), row.index) << row.name;
    EXPECT_EQ(name, row.base) << row.name;
  }

  EchoHost host;
  host.counts["list"] = 5;
  struct Head {
    const char* head;
    int count;
    int first;
  } heads[] = {{"3+1", 3, 1}, {"2-3", 2, -3}, {"list", 5, 0}, {"list+2", 5, 2}, {"nosuch", 0, 0}, {"12345678", 1234567, 0}};
  for (const Head& row : heads) {
    const LoopHead loop = loopHead(host, row.head);
    EXPECT_EQ(loop.count, row.count) << row.head;
    EXPECT_EQ(loop.first, row.first) << row.head;
  }

  EXPECT_TRUE(conditionHolds("v", TagValue{"0"}));
  EXPECT_FALSE(conditionHolds("v", TagValue{""}));
  EXPECT_FALSE(conditionHolds("YESsw", TagValue{"0"}));
  EXPECT_TRUE(conditionHolds("YESXsw", TagValue{"0"}));
  EXPECT_EQ(elementNumber(kNoIndex), "-2147483647");
  EXPECT_EQ(elementNumber(0), "1");

  struct Test {
    int test;
    const char* value;
    const char* operand;
    bool holds;
  } tests[] = {{'<', "3", "5", true}, {'<', "5", "5", false}, {'>', "10", "9", true},  {'=', "Abc", "aBC", true},
               {'=', "abc", "ab", false}, {'!', "abc", "ABC", false}, {'!', "a", "b", true}, {']', "x", "y", true},
               {'<', "", "1", true}};
  for (const Test& row : tests) {
    EXPECT_EQ(comparisonHolds(row.test, row.value, row.operand), row.holds)
        << row.value << char(row.test) << row.operand;
  }
}

TEST(TemplateTags, IncludesStayBelowTheTemplateRoot) {
  struct Row {
    std::string path;
    bool allowed;
  } rows[] = {
      {"/inc.html", true},          {"/layout/head.html", true}, {"/a..b/c.html", true},
      {"/../up.html", false},       {"../up.html", false},       {"/a/../b.html", false},
      {"/a/..", false},             {"..", false},               {"/" + std::string(238, 'x'), true},
      {"/" + std::string(239, 'x'), false},
  };
  for (const Row& row : rows) EXPECT_EQ(includeAllowed(row.path), row.allowed) << row.path;
}

TEST(TemplateTags, APageLinkNamesThePageWithoutItsLanguage) {
  struct Row {
    const char* seen;
    const char* page;  // null: no page link
    size_t length;
  } rows[] = {
      {"ref=\"/sitemap_{lang}.html\">m</a>", "/sitemap.html", 26},
      {"ref=\"/security/usbport{$_}_{lang}.html\">p</a>", "/security/usbport1.html", 39},
      {"ref=\"/sitemap_{lang}.html?x=1\">q</a>", nullptr, 0},
      {"ref=\"/a_{lang}.html\"", "/a.html", 20},
      {"ref=\"/ab\">x</a> and so on", nullptr, 0},
  };
  for (const Row& row : rows) {
    const std::optional<PageLink> link = pageLink(row.seen);
    ASSERT_EQ(link.has_value(), row.page != nullptr) << row.seen;
    if (!link) continue;
    EXPECT_EQ(link->page, row.page) << row.seen;
    EXPECT_EQ(link->length, row.length) << row.seen;
  }
}

}  // namespace
}  // namespace zeq
