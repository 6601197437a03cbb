// The refusal markup beside every form field of the appliance's templates
// (romfs/templates). Each field carries its own copy of
//   {Err_x?<span class="err" id="Err_x" role="alert">{Err_x} &ndash; Ml("sent:") <q>{Sent_x}</q></span>|}
// and the form routine fills "Err_x"/"Sent_x" under the name the field was
// posted as. A copy that still names the field it was copied from shows a
// refusal beside the wrong field, or none at all; this check finds it.

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/support_for_test.h"
#include "gtest/gtest.h"
#include "web/template_files_for_test.h"
#include "web/usb_port_pages.h"

namespace zeq {
namespace {

std::string attribute(const std::string& attributes, const char* name) {
  const std::regex pattern(std::string("\\b") + name + "=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(attributes, m, pattern) ? m[1].str() : std::string();
}

std::string withoutLoopIndex(std::string name) {
  for (size_t at; (at = name.find("{$_}")) != std::string::npos;) name.erase(at, 4);
  return name;
}

// Fields a handler gathers into one field before the form routine sees
// them: a refusal of the one field shows after the last of them.
struct Gathered {
  const char* boxes;
  const char* field;
};
// The chart form's curve boxes become `wl_filter` (web/workload_pages.cc).
constexpr Gathered kGathered[] = {{"WlCurve_", "wl_filter"}};

// The name the form routine reports a refusal of the field |name| under,
// or "" when the field's name says nothing the routine knows.
std::string refusalName(const std::string& name) {
  // One port's page names its fields for the port it shows ("{Slot}"; its
  // second key "{Key2Idx}") and shows their refusals under fixed names.
  const size_t brace = name.find('{');
  if (brace != std::string::npos && name.find("{$_}") == std::string::npos) {
    const std::string prefix = name.substr(0, brace);
    const std::string slot = name.substr(brace);
    if (slot != "{Slot}" && slot != "{Key2Idx}") return std::string();
    for (const UsbPortRefusalAlias& alias : usbPortRefusalAliases()) {
      if (prefix == alias.prefix && alias.second == (slot == "{Key2Idx}")) return alias.alias;
    }
    return std::string();
  }
  const std::string field = withoutLoopIndex(name);
  for (const Gathered& g : kGathered) {
    if (field == g.boxes) return g.field;
  }
  return field;
}

struct Field {
  size_t at;
  std::string name;
  std::string id;
};

// The slips in |text|, one line each; |checked| counts the refusal blocks
// looked at.
std::vector<std::string> refusalSlips(const std::string& text, int* checked = nullptr) {
  static const std::regex kControl("<(input|select|textarea)\\b([^>]*)>");
  static const std::regex kBlock(
      "\\{Err_(\\w+)\\?<span class=\"err\"(?: id=\"Err_(\\w+)\")? role=\"alert\">\\{Err_(\\w+)\\} "
      "&ndash; Ml\\(\"sent:\"\\) <q>\\{Sent_(\\w+)\\}</q></span>\\|\\}");
  std::vector<Field> fields;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kControl); it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[2].str();
    const std::string type = attribute(attributes, "type");
    if (type == "hidden" || type == "submit" || type == "button" || type == "reset") continue;
    fields.push_back({size_t(it->position()), attribute(attributes, "name"), attribute(attributes, "id")});
  }
  std::vector<std::string> slips;
  const auto where = [&text](size_t at) {
    return "line " + std::to_string(1 + std::count(text.begin(), text.begin() + long(at), '\n')) + ": ";
  };
  size_t previousEnd = 0;
  for (size_t at = text.find("{Err_"); at != std::string::npos; at = text.find("{Err_", at + 1)) {
    // The "{Err_x}" inside a block was seen with its block.
    if (at < previousEnd) continue;
    if (checked != nullptr) ++*checked;
    std::smatch m;
    if (!std::regex_search(text.begin() + long(at), text.end(), m, kBlock, std::regex_constants::match_continuous)) {
      slips.push_back(where(at) + "refusal markup of another shape: " + text.substr(at, 60));
      previousEnd = at + 1;
      continue;
    }
    const std::string named = m[1].str();
    for (int part : {2, 3, 4}) {
      if (m[part].matched && m[part].str() != named) {
        slips.push_back(where(at) + "the markup of \"" + named + "\" also names \"" + m[part].str() + "\"");
      }
    }
    // The field is the last one between the previous block and this one.
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.at >= previousEnd && f.at < at) field = &f;
    }
    previousEnd = at + size_t(m.length(0));
    if (field == nullptr) {
      slips.push_back(where(at) + "the markup of \"" + named + "\" follows no field of its own");
      continue;
    }
    const std::string expected = refusalName(field->name);
    if (expected != named) {
      slips.push_back(where(at) + "the field \"" + field->name + "\" shows the refusal of \"" + named + "\"" +
                      (expected.empty() ? " (and its name reports under none)" : ", not of \"" + expected + "\""));
    }
    // A plain field's id is its name, so that its label and its refusal
    // point at the same control.
    if (expected == withoutLoopIndex(field->name) && !field->id.empty() && field->id != field->name) {
      slips.push_back(where(at) + "the field \"" + field->name + "\" has the id \"" + field->id + "\"");
    }
  }
  return slips;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string block(const std::string& x, const std::string& y, const std::string& z, const std::string& w) {
  return "{Err_" + x + "?<span class=\"err\" id=\"Err_" + y + "\" role=\"alert\">{Err_" + z +
         "} &ndash; Ml(\"sent:\") <q>{Sent_" + w + "}</q></span>|}";
}

std::string block(const std::string& x) { return block(x, x, x, x); }

std::string input(const std::string& name, const std::string& id) {
  return "<input type=\"text\" id=\"" + id + "\" name=\"" + name + "\" value=\"{" + name + "}\">";
}

TEST(TemplateFieldErrorsTest, TheCheckFindsTheSlipsACopyMakes) {
  const std::string hidden = "<input type=\"hidden\" name=\"dns\" value=\"off\">";
  const std::string box = "<input type=\"checkbox\" id=\"dns\" name=\"dns\" value=\"on\">";
  const std::string looped = "<input type=\"text\" id=\"ip_filter_{$_}\" name=\"ip_filter_{$_}\">";
  const std::string unmarked = "{Err_ip_filter_?<span class=\"err\" role=\"alert\">{Err_ip_filter_} &ndash; "
                               "Ml(\"sent:\") <q>{Sent_ip_filter_}</q></span>|}";
  const std::string portKey2 = "<input type=\"password\" id=\"key2\" name=\"tql_pkkey_{Key2Idx}\">";
  const std::string curves = "{[WlCurve]<input type=\"checkbox\" id=\"WlCurve_{$_}\" name=\"WlCurve_{$_}\">}";
  const struct {
    const char* what;
    std::string text;
    bool slips;
  } cases[] = {
      {"a field and its own markup", input("dns_domain", "dns_domain") + block("dns_domain"), false},
      {"a box after its hidden twin", hidden + box + block("dns"), false},
      {"two fields, each its own", input("a1", "a1") + block("a1") + input("b2", "b2") + block("b2"), false},
      {"a loop's field names its family", looped + unmarked, false},
      {"a port's second key under its alias", portKey2 + block("key2"), false},
      {"gathered boxes under their field", curves + block("wl_filter"), false},
      {"the markup of the field above", input("dns_domain", "dns_domain") + block("dns_secondary"), true},
      {"the span's id of another field", input("dns_domain", "dns_domain") +
                                             block("dns_domain", "dns_secondary", "dns_domain", "dns_domain"),
       true},
      {"the text of another field", input("dns_domain", "dns_domain") +
                                        block("dns_domain", "dns_domain", "dns_secondary", "dns_domain"),
       true},
      {"the sent value of another field", input("dns_domain", "dns_domain") +
                                              block("dns_domain", "dns_domain", "dns_domain", "dns_secondary"),
       true},
      {"a second markup for one field", input("a1", "a1") + block("a1") + block("a1"), true},
      {"a markup before any field", block("a1") + input("a1", "a1"), true},
      {"a label pointing elsewhere", input("dns_domain", "dns_primary") + block("dns_domain"), true},
      {"a port's second key under the first's alias", portKey2 + block("key1"), true},
      {"a port field with no alias", "<input id=\"x\" name=\"tql_x_{Slot}\">" + block("x"), true},
      {"markup left open", input("a1", "a1") + "{Err_a1?<span class=\"err\">{Err_a1}</span>", true},
  };
  for (const auto& c : cases) {
    int checked = 0;
    const std::vector<std::string> slips = refusalSlips(c.text, &checked);
    EXPECT_EQ(!slips.empty(), c.slips) << c.what << "\n" << joined(slips);
    EXPECT_GT(checked, 0) << c.what;
  }
}

TEST(TemplateFieldErrorsTest, EveryFieldsRefusalNamesThatField) {
  std::vector<std::string> pages;
  listPages(templateRoot(), "", &pages);
  ASSERT_FALSE(pages.empty()) << "no templates below " << templateRoot();
  int checked = 0;
  int formPages = 0;
  std::string report;
  for (const std::string& page : pages) {
    const std::string text = readFile(templateRoot() + page);
    int here = 0;
    const std::vector<std::string> slips = refusalSlips(text, &here);
    checked += here;
    if (here > 0) formPages++;
    for (const std::string& slip : slips) report += page + " " + slip + "\n";
  }
  EXPECT_EQ(report, "");
  // The settings pages carry their fields' markup: a scan that finds none
  // looked at the wrong files.
  EXPECT_GE(formPages, 20);
  EXPECT_GE(checked, 190);
}

}  // namespace
}  // namespace zeq
