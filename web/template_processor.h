// The template engine: expands a page template into one output buffer. It
// copies the template, replacing translatable texts (ML("text") quoted,
// Ml("text") plain), tags in braces (values of parameters, page variables
// and product data, counts, indices), includes, loops and two-way
// conditions, and blanks links to pages the viewer may not open. Inside a
// script element only the macros are replaced.
//
// Tag forms: {name} {name-N} {?name} {#} {#name} {.include} {[count+S]body}
// {~?odd|even} and conditions {name?then|else}, {name<operand?then|else}
// (also >, =, !, and ], TAB, LF for "always"). A backslash takes the next
// character as it stands; '{' followed by white space stays as written.
//
// Every value a tag writes is HTML-escaped unless its source marks it as
// markup; conditions see the values unescaped. The engine reads through a
// TemplateReader (the page's read budget), writes through a TemplateOutput
// (the buffer's bounds), takes the meaning of tags from template_tags.h and
// reaches the request, the registry and the files through a TemplateHost.
#ifndef ZEQ_WEB_TEMPLATE_PROCESSOR_H_
#define ZEQ_WEB_TEMPLATE_PROCESSOR_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web/template_host.h"
#include "web/template_output.h"
#include "web/template_reader.h"

namespace zeq {

// Includes nest at most this deep.
constexpr int kMaxIncludeDepth = 8;

class TemplateProcessor {
 public:
  // Expands |text| (borrowed for the processor's life) for |host|.
  TemplateProcessor(TemplateHost& host, std::string_view text);
  TemplateProcessor(const TemplateProcessor&) = delete;
  TemplateProcessor& operator=(const TemplateProcessor&) = delete;

  // Expands the whole template into |out| (more than kTemplateReserve
  // bytes), in script mode from the start with |macroOnly|: the output
  // length, never more than out.size() - 1.
  int expand(std::span<char> out, bool macroOnly);
  // True once the output passed its end limit.
  bool overrun() const { return overrun_; }

 private:
  // A pass of the template ends at the end of its text or at its
  // terminator byte: the page's own pass at a 0xFF byte, an include's at a
  // NUL, a branch or a loop's body at '|' or '}'.
  static constexpr int kWholePage = 255;

  // An include's processor, reading against its includer's budget.
  TemplateProcessor(TemplateHost* host, std::string_view text, int depth, ReadBudget* budget);

  // Expands up to |terminator|: false when the page must stop.
  bool process(TemplateOutput* out, int index, int terminator, bool script = false);
  bool tag(TemplateOutput* out, int index);
  bool valueTag(TemplateOutput* out, int index, const std::string& name, int stop);
  bool include(TemplateOutput* out, std::string_view path);
  bool loop(TemplateOutput* out, std::string_view head);
  bool branches(TemplateOutput* out, int index, bool condition);
  // The operand of a comparison up to its '?', nested tags and '#'
  // replaced; nothing when the text ended first.
  std::optional<std::string> readOperand(int index);
  std::string nestedValue(std::string_view nested, int index);
  // Whether the link at the reader is to a page the viewer may not open;
  // the link is then skipped.
  bool skipForbiddenLink();

  TemplateHost* host_;
  ReadBudget ownBudget_;
  TemplateReader reader_;
  int depth_;
  bool overrun_ = false;
  std::optional<int> linkLevel_;  // asked at the first link
};

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_PROCESSOR_H_
