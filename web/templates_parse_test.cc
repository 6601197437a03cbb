// The appliance's own page templates (romfs/templates) through the engine,
// before any handler exists: each must expand whole, with no tag the engine
// or the parameter table does not know, no block left open or closed twice,
// no form field that names no parameter, no text without a German entry,
// and within the room a page gets beyond its file.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "core/support_for_test.h"
#include "params/catalogue.h"
#include "params/param_row.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "web/page_registry.h"
#include "web/page_table.h"
#include "web/template_files_for_test.h"
#include "web/template_processor.h"
#include "web/template_tags.h"

namespace zeq {
namespace {

// The room the request task gives a page beyond its file (template_page.cc).
constexpr int kPageRoom = 0xe000;

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A name of the catalogue: a parameter, a family ("name_") or a member of
// one ("name_3"), whatever the product keeps of it.
bool isParamName(const char* name) {
  const size_t length = strlen(name);
  for (const ParamRow& row : catalogueRows()) {
    const size_t n = strlen(row.name);
    if (length == n && memcmp(name, row.name, n) == 0) return true;
    if (row.last > 0 && length > n && memcmp(name, row.name, n) == 0 &&
        strspn(name + n, "0123456789") == length - n) {
      const int member = atoi(name + n);
      if (member >= 1 && member <= row.last) return true;
    }
  }
  return false;
}

// The page variables the handlers give lower-case names.
bool isLowerCasePageVar(const char* name) {
  static const std::regex kVars("boxit|emails_(in|spam|out|instat|inerr|outstat|outerr|next)");
  // The values of the parsed certificate (certWebValue).
  static const std::regex kCertValues("(certself|certClPub|certClPrv|certmime|certca|certrequ)_[a-z0-9_]+");
  return std::regex_match(name, kVars) || std::regex_match(name, kCertValues);
}

// Stands in for the request: no page variables at all (|filled| false), or
// every page variable set to "1" and every page list two long (|filled|
// true), so that both branches of each condition and each loop body run.
// Parameters, counts and page levels come from the real table and registry.
class PagesHost : public TemplateHost {
 public:
  explicit PagesHost(bool filled) : filled_(filled), registry_(pageTable, kPageTableRows) {}

  std::set<std::string> unknown;  // tags, counts and conditions naming nothing
  std::set<std::string> texts;    // texts given to the catalogue

  TagValue tagValue(std::string_view name, int index) override {
    char buffer[kMaxTagValue + 1] = "";
    TagValue value;
    const int n = valueOf(std::string(name).c_str(), index, buffer, sizeof buffer);
    if (n < 0) value.known = false;
    if (n > 0) value.text.assign(buffer, size_t(n));
    return value;
  }
  int listCount(std::string_view view) override {
    const std::string name(view);
    if (name[0] >= 'A' && name[0] <= 'Z') return filled_ ? 2 : 0;
    if (name == "params") return filled_ ? 2 : 0;
    if (!isParamName(name.c_str())) unknown.insert("#" + name);
    return registry_.tagCount(name.c_str());
  }
  bool paramIsTrue(std::string_view view, int index) override {
    const std::string name(view);
    if (!isParamName(name.c_str())) {
      unknown.insert("YES" + name);
      return false;
    }
    const size_t length = name.size();
    Param* param = index >= 0 && length > 1 && name[length - 1] == '_'
                       ? paramTable().findParam(name.c_str(), int(length), uint32_t(index & 0xffff))
                       : paramTable().findParam(name.c_str());
    return param != nullptr && param->isTrue();
  }
  int linkLevel() override { return 4; }
  int pageLevel(std::string_view path) override {
    int number = -1;
    const PageEntry* page = registry_.entry(registry_.findPage(std::string(path).c_str(), &number));
    return page != nullptr ? int(page->level) : -1;
  }
  std::string translate(std::string_view text) override {
    texts.insert(std::string(text));
    return std::string(text);
  }
  std::optional<std::string> includeText(std::string_view path) override {
    return readTemplateFile(templateRoot() + std::string(path));
  }

 private:
  // The value of tag |name| into |buffer|, as the request's tags are
  // looked up.
  int valueOf(const char* name, int index, char* buffer, int size) {
    if ((name[0] >= 'A' && name[0] <= 'Z') || isLowerCasePageVar(name)) {
      return filled_ ? copy("1", buffer, size) : 0;
    }
    if (strcmp(name, "lang") == 0) return copy("en", buffer, size);
    int n = -1;
    if (startsWith(name, "prodpa_")) n = productInfoText(name + 7, buffer, size_t(size));
    if (startsWith(name, "softpa_")) n = softwareInfoText(name + 7, buffer, size_t(size));
    if (startsWith(name, "firmpa_")) n = firmwareInfoText(name + 7, buffer, size_t(size));
    if (n >= 0) {
      if (strstr(buffer, "2Do") != nullptr) unknown.insert(name);
      return n < size ? n : size - 1;
    }
    if (strcmp(name, "paramsname_") == 0 || strcmp(name, "paramsvalue_") == 0) return 0;
    if (!isParamName(name)) {
      unknown.insert(name);
      return 0;
    }
    return registry_.paramTagValue(name, index, buffer, size);
  }

  static int copy(const char* text, char* buffer, int size) {
    const int n = snprintf(buffer, size_t(size), "%s", text);
    return n < size ? n : size - 1;
  }

  bool filled_;
  PageRegistry registry_;
};

struct Expansion {
  std::string text;
  bool overrun = false;
  int size = 0;
};

Expansion expandPage(PagesHost* host, const std::string& page) {
  const std::optional<std::string> text = readTemplateFile(templateRoot() + page);
  EXPECT_TRUE(text.has_value()) << page;
  Expansion result;
  if (!text) return result;
  result.size = int(text->size()) + kPageRoom;
  std::vector<char> out(size_t(result.size), '\0');
  TemplateProcessor processor(*host, *text);
  const int length = processor.expand(out, false);
  result.overrun = processor.overrun();
  result.text.assign(out.data(), size_t(length));
  return result;
}

// The output without its style and script elements, whose braces are theirs.
std::string withoutStyleAndScript(const std::string& html) {
  static const std::regex kBlocks("<style[^>]*>[\\s\\S]*?</style>|<script[^>]*>[\\s\\S]*?</script>");
  return std::regex_replace(html, kBlocks, "");
}

// The msgids of the German catalogue.
std::set<std::string> germanEntries() {
  std::set<std::string> ids;
  std::istringstream po(readFile(sourceDir() + "/po/de.po"));
  std::string line;
  while (std::getline(po, line)) {
    if (line.rfind("msgid \"", 0) == 0 && line.size() > 8) ids.insert(line.substr(7, line.size() - 8));
  }
  return ids;
}

// Form fields that are no parameter but a page's own: the login, the form
// switch and its actions, the clock, the monitor boxes, the file upload.
bool isPageField(const std::string& name) {
  static const std::regex kOwn(
      "action|name|pwd|now|checknow|clear|file|MoniFlag_[0-4]|disconnect|cold|WlCurves|WlCurve_([0-9]|1[0-5])");
  // The certificate pages: deletions, the 802.1X boxes, generation fields.
  static const std::regex kCertificates("delCer|delFor|delMim|delReq|delete_ca|eap|[01]EAP_[0-9]+|"
                                        "self_[a-z_]+|sub_cert|sub_req|RSAbits");
  return std::regex_match(name, kOwn) || std::regex_match(name, kCertificates);
}

class TemplatesParse : public ::testing::Test {
 protected:
  void SetUp() override {
    listPages(templateRoot(), "", &pages_);
    ASSERT_GE(pages_.size(), 30u) << templateRoot();
  }
  void TearDown() override {
    size_t largest = 0;
    std::string which;
    for (const auto& [page, size] : sizes_) {
      if (size > largest) {
        largest = size;
        which = page;
      }
    }
    if (largest > 0) printf("largest expansion: %s, %zu bytes\n", which.c_str(), largest);
  }
  std::vector<std::string> pages_;
  std::map<std::string, size_t> sizes_;
};

TEST_F(TemplatesParse, EveryTemplateExpandsWholeWithKnownTagsAndFields) {
  static const std::regex kField("<(?:input|select|textarea|button)[^>]* name=\"([^\"]*)\"");
  for (bool filled : {false, true}) {
    PagesHost host(filled);
    for (const std::string& page : pages_) {
      SCOPED_TRACE(page + (filled ? " (variables set)" : " (no variables)"));
      const Expansion out = expandPage(&host, page);
      EXPECT_FALSE(out.overrun);
      // Half the room stays for the values handlers and parameters bring;
      // with every variable set (an error beside each field) the page still
      // keeps a quarter.
      EXPECT_LT(int(out.text.size()), filled ? kPageRoom * 3 / 4 : kPageRoom / 2);
      sizes_[page] = std::max(sizes_[page], out.text.size());
      EXPECT_EQ(out.text.find("ML("), std::string::npos);
      EXPECT_EQ(out.text.find("Ml("), std::string::npos);
      // A block closed early or never would leave a brace or cut the tail.
      const std::string markup = withoutStyleAndScript(out.text);
      const size_t brace = markup.find_first_of("{}");
      EXPECT_EQ(brace, std::string::npos) << markup.substr(brace == std::string::npos ? 0 : brace, 80);
      const bool whole = page.rfind("/layout/", 0) != 0;
      if (whole) {
        const size_t end = out.text.find_last_not_of("\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.text.substr(0, end + 1).substr(end >= 6 ? end - 6 : 0), "</html>");
        EXPECT_EQ(out.text.rfind("<!DOCTYPE html>", 0), 0u);
      }
      for (std::sregex_iterator it(out.text.begin(), out.text.end(), kField), end; it != end; ++it) {
        const std::string field = (*it)[1];
        EXPECT_TRUE(isPageField(field) || isParamName(field.c_str())) << "field " << field;
      }
    }
    EXPECT_TRUE(host.unknown.empty()) << [&] {
      std::string names;
      for (const std::string& name : host.unknown) names += name + " ";
      return names;
    }();
  }
}

TEST_F(TemplatesParse, EveryTemplateTextHasAGermanEntry) {
  const std::set<std::string> german = germanEntries();
  // Both hosts: the texts of either branch of every condition.
  std::set<std::string> texts;
  for (bool filled : {false, true}) {
    PagesHost host(filled);
    for (const std::string& page : pages_) expandPage(&host, page);
    texts.insert(host.texts.begin(), host.texts.end());
  }
  ASSERT_FALSE(texts.empty());
  std::string missing;
  for (const std::string& text : texts) {
    if (german.count(text) == 0) missing += "\"" + text + "\"\n";
  }
  EXPECT_TRUE(missing.empty()) << "not in po/de.po:\n" << missing;
}

TEST_F(TemplatesParse, PagesOfTheLayoutCarryItsParts) {
  // Every page but the self-contained redirector and the layout's own parts
  // takes the header, navigation and footer from the layout.
  for (const std::string& page : pages_) {
    if (page == "/redirector.html" || page.rfind("/layout/", 0) == 0) continue;
    const std::string source = readFile(templateRoot() + page);
    SCOPED_TRACE(page);
    if (source.rfind("{./help/helpen.html}", 0) == 0) continue;
    EXPECT_EQ(source.rfind("{./layout/head.html}\n", 0), 0u);
    EXPECT_NE(source.find("{./layout/top.html}\n"), std::string::npos);
    EXPECT_NE(source.find("{./layout/foot.html}\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace zeq
