#include "web/field_error_text.h"

#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "params/param.h"
#include "params/ptable.h"

namespace zeq {
namespace {

TEST(FieldErrorText, NumbersBecomePlacesAndKeywordListsStayWhole) {
  struct Case {
    const char* rule;
    const char* pattern;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a number from 1 to 30", "a number from %s to %s", {"1", "30"}},
      {"a number from -40 to 85", "a number from %s to %s", {"-40", "85"}},
      {"0 to 64 characters without control characters or < > { }",
       "%s to %s characters without control characters or < > { }",
       {"0", "64"}},
      {"one of tls1, tls11, tls12", "one of %s", {"tls1, tls11, tls12"}},
      {"an IPv4 address a.b.c.d", "an IPv4 address a.b.c.d", {}},
      // A digit inside a word or after a letter is part of the text, not a
      // limit; a dash between words is no sign.
      {"an IPv6 address", "an IPv6 address", {}},
      {"100% of a-1", "%s%% of a-%s", {"100", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const FieldErrorForm form = fieldErrorForm(c.rule);
    EXPECT_EQ(form.pattern, c.pattern);
    EXPECT_EQ(form.pieces, c.pieces);
    // Without a translation the text comes back as the class wrote it.
    EXPECT_EQ(fieldErrorText(c.rule), c.rule);
  }
}

std::set<std::string> germanEntries() {
  const char* source = getenv("ZEQ_SOURCE_DIR");
  std::ifstream po(std::string(source != nullptr ? source : ".") + "/po/de.po");
  std::set<std::string> ids;
  std::string line;
  while (std::getline(po, line)) {
    if (line.rfind("msgid \"", 0) == 0 && line.size() > 8) ids.insert(line.substr(7, line.size() - 8));
  }
  return ids;
}

// Every reason a form can show has its German form: the rule of each
// parameter of the table, and the road's own refusals.
TEST(FieldErrorText, EveryRuleOfTheTableHasAGermanEntry) {
  const std::set<std::string> german = germanEntries();
  ASSERT_FALSE(german.empty());
  std::set<std::string> patterns = {"at most %s characters", "not a parameter name", "no such parameter"};
  int count = 0;
  Param* const* params = paramTable().items(&count);
  ASSERT_GT(count, 1000);
  for (int i = 0; i < count; i++) patterns.insert(fieldErrorForm(params[i]->rule()).pattern);
  std::string missing;
  for (const std::string& pattern : patterns) {
    // The catalogue file escapes its quotes.
    std::string escaped;
    for (char c : pattern) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    if (german.count(escaped) == 0) missing += "\"" + escaped + "\"\n";
  }
  EXPECT_TRUE(missing.empty()) << "not in po/de.po:\n" << missing;
}

}  // namespace
}  // namespace zeq
