// The rules of the template engine's tags, apart from reading and writing:
// the values the engine gives itself ({$_} indices, {YESname} and
// {NOXname} switches, {_name} without the index, {-name} family labels)
// before it asks the page, a member number written after a name
// ("{name-2}"), a loop's head, the tests of two-way conditions, the paths
// an include may take and the page a link opens.
#ifndef ZEQ_WEB_TEMPLATE_TAGS_H_
#define ZEQ_WEB_TEMPLATE_TAGS_H_

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>

#include "web/template_host.h"

namespace zeq {

// A value keeps this many bytes.
constexpr size_t kMaxTagValue = 2047;

// The value of tag |name| at element |index|: the engine's own forms, else
// the page's.
TagValue tagValue(TemplateHost& host, std::string_view name, int index);

// The text of "{#}": the element's number, counted from 1.
std::string elementNumber(int index);

// Splits a trailing "-N" off |name|: the index N - 1, or |index| when the
// name has none.
int splitIndex(std::string* name, int index);

// Whether the value of a "{name?then|else}" condition chooses "then": any
// value but an empty one, and for "YESname" any but "0".
bool conditionHolds(std::string_view base, const TagValue& value);

// The test of a condition with an operand ("{name<operand?...}"): |test| is
// the byte that ended the name ('<', '>', '=', '!'; anything else always
// holds).
bool comparisonHolds(int test, const std::string& value, const std::string& operand);

// A loop's head "count+first" or "count-first": its count (digits, or a
// list's name) and the index of its first run.
struct LoopHead {
  int count = 0;
  int first = 0;
};
LoopHead loopHead(TemplateHost& host, std::string_view head);

// Whether an include may open |path|: short enough, and below the template
// root (no ".." segment).
bool includeAllowed(std::string_view path);

// A link to a page ("ref=\"/page_{lang}.html\"", as read after its 'h'):
// the page it opens and the bytes of the attribute to drop with it.
struct PageLink {
  std::string page;
  size_t length = 0;
};
std::optional<PageLink> pageLink(std::string_view seen);

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_TAGS_H_
