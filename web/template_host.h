// What a page gives the template engine: the values of the tags the engine
// does not resolve itself (page variables, parameters, product data), the
// counts of lists, the viewer's and the pages' access levels for link
// blanking, the translations of texts and the text of includes. The request
// implements it (web/template_page.cc); tests stand in for it with tables.
#ifndef ZEQ_WEB_TEMPLATE_HOST_H_
#define ZEQ_WEB_TEMPLATE_HOST_H_

#include <optional>
#include <string>
#include <string_view>

#include "web/page_vars.h"

namespace zeq {

// Element index meaning "no index".
constexpr int kNoIndex = int(0x80000000u);

// A tag's value and how it is written.
struct TagValue {
  std::string text;
  TagKind kind = TagKind::kText;
  // False when there is no such tag: "{name}" is written as it stands.
  bool known = true;
};

class TemplateHost {
 public:
  virtual ~TemplateHost() = default;
  // The value of a tag the engine does not resolve itself (page variables,
  // parameters, product data) at element |index|: empty for nothing, not
  // `known` when the tag is to be written as it stands.
  virtual TagValue tagValue(std::string_view name, int index) = 0;
  // A "{#name}" count: the page variable "name#", else the registry's count.
  virtual int listCount(std::string_view name) = 0;
  // Whether the parameter |name| (a family member at |index| >= 0 when it
  // ends in '_') is on; false when there is none.
  virtual bool paramIsTrue(std::string_view name, int index) = 0;
  // The viewer's level for link blanking (4: no blanking).
  virtual int linkLevel() = 0;
  // The access level of the page |path| names, -1 for none.
  virtual int pageLevel(std::string_view path) = 0;
  // |text| in the viewer's language.
  virtual std::string translate(std::string_view text) = 0;
  // The text of the include |path| (from the template root), nothing when
  // there is none.
  virtual std::optional<std::string> includeText(std::string_view path) = 0;
};

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_HOST_H_
