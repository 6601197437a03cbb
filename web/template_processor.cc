#include "web/template_processor.h"

#include <utility>

#include "web/template_tags.h"

namespace zeq {

namespace {

// A loop runs its body at most this often.
constexpr int kMaxLoopCount = 65536;
// Tags nest at most this deep (conditions and loops inside each other).
constexpr int kMaxNesting = 32;
// A translatable text keeps this many bytes.
constexpr size_t kMaxMacroText = 254;
constexpr char kNoRef[] = "class=\"noref\" href=\"\"";

// The translatable texts ML("text") (written quoted) and Ml("text")
// (plain), found byte by byte as the template is copied: the bytes of a
// macro's start are held back until it is clear whether one begins.
class MacroScan {
 public:
  MacroScan(TemplateHost* host, TemplateReader* reader, TemplateOutput* out)
      : host_(host), reader_(reader), out_(out) {}

  void take(int c);
  // Writes what is held back (the page goes on with something else).
  void flush();

 private:
  void translate();

  TemplateHost* host_;
  TemplateReader* reader_;
  TemplateOutput* out_;
  int state_ = 0;  // bytes of "ML(" seen
  bool quoted_ = false;
};

void MacroScan::take(int c) {
  switch (state_) {
    case 0:
      if (c == 'M') {
        state_ = 1;
      } else {
        out_->put(char(c));
      }
      return;
    case 1:
      if (c == 'L' || c == 'l') {
        state_ = 2;
        quoted_ = c == 'L';
        return;
      }
      flush();
      take(c);
      return;
    case 2:
      if (c == '(') {
        state_ = 3;
        return;
      }
      flush();
      take(c);
      return;
    default:
      // The character after the parenthesis (the opening quote) is dropped.
      state_ = 0;
      translate();
      return;
  }
}

void MacroScan::flush() {
  const std::string_view held = quoted_ ? "ML(" : "Ml(";
  out_->put(held.substr(0, size_t(state_)));
  state_ = 0;
}

void MacroScan::translate() {
  std::string text;
  int depth = 0;
  bool first = true, closed = false;
  for (;;) {
    const int c = reader_->next();
    if (c == TemplateReader::kEnd) {
      closed = true;
      break;
    }
    if (c == '"') {
      if (first) {
        first = false;
        continue;
      }
      break;
    }
    first = false;
    if (c == '(') depth++;
    if (c == ')') {
      if (depth == 0) {
        closed = true;
        break;
      }
      depth--;
    }
    text.push_back(char(c));
    if (text.size() == kMaxMacroText) break;
  }
  if (!closed) {
    for (int c = reader_->next(); c != TemplateReader::kEnd && c != ')'; c = reader_->next()) {
    }
  }
  const std::string translated = host_->translate(untilNul(std::move(text)));
  if (quoted_) out_->put('"');
  out_->put(translated);
  if (quoted_) out_->put('"');
}

}  // namespace

TemplateProcessor::TemplateProcessor(TemplateHost& host, std::string_view text)
    : host_(&host), reader_(text, &ownBudget_), depth_(0) {}

TemplateProcessor::TemplateProcessor(TemplateHost* host, std::string_view text, int depth, ReadBudget* budget)
    : host_(host), reader_(text, budget), depth_(depth) {}

int TemplateProcessor::expand(std::span<char> out, bool macroOnly) {
  if (out.size() <= size_t(kTemplateReserve)) return 0;
  TemplateOutput output(out);
  // The page-level pass: a 0xFF byte ends it like the end of the text.
  process(&output, kNoIndex, kWholePage, macroOnly);
  if (reader_.spent()) output.stopPage();
  // The result stays usable after the processor: the flag is copied.
  overrun_ = output.overrun();
  return output.length();
}

bool TemplateProcessor::process(TemplateOutput* out, int index, int terminator, bool script) {
  MacroScan macros(host_, &reader_, out);
  for (;;) {
    const int c = reader_.next();
    if (c == TemplateReader::kEnd) break;
    if (!out->withinLimit()) return false;
    if (c == terminator) break;
    if (script) {
      // Inside a script element only the macros are replaced.
      if (c == '<' && reader_.peek("/script")) {
        macros.flush();
        out->put('<');
        script = false;
      } else {
        macros.take(c);
      }
      continue;
    }
    if (c == '<' && reader_.peek("script ")) {
      macros.flush();
      out->put('<');
      script = true;
      continue;
    }
    if (c == 'h' && skipForbiddenLink()) {
      macros.flush();
      out->put(kNoRef);
      continue;
    }
    if (c == '{') {
      macros.flush();
      if (!tag(out, index)) return false;
      continue;
    }
    if (c == '\\') {
      macros.flush();
      const int next = reader_.next();
      if (next == TemplateReader::kEnd) break;
      out->put(char(next));
      continue;
    }
    macros.take(c);
  }
  macros.flush();
  return !out->overrun();
}

bool TemplateProcessor::skipForbiddenLink() {
  if (!linkLevel_) linkLevel_ = host_->linkLevel();
  const int level = *linkLevel_;
  if (level > 3 || !reader_.peek("ref=\"/")) return false;
  const std::optional<PageLink> link = pageLink(reader_.ahead(kLinkPeek));
  if (!link) return false;
  const int pageLevel = host_->pageLevel(link->page);
  if (pageLevel <= 2 || pageLevel <= level) return false;
  for (size_t i = 0; i < link->length && reader_.next() != TemplateReader::kEnd; i++) {
  }
  return true;
}

bool TemplateProcessor::tag(TemplateOutput* out, int index) {
  if (out->nesting() >= kMaxNesting) {
    // Deeper than any page needs: the tag and what it holds are dropped.
    reader_.skipTo('}');
    return true;
  }
  TemplateOutput::Nest nest(out);
  const int first = reader_.next();
  if (first == TemplateReader::kEnd) return true;
  if (first == ' ' || first == '\t' || first == '\n' || first == '\r') {
    out->put('{');
    out->put(char(first));
    return true;
  }
  reader_.unread();
  int stop = TemplateReader::kEnd;
  const std::string name = reader_.readName(&stop, [&](std::string_view nested) {
    return tagValue(*host_, nested, kNoIndex).text;
  });
  if (stop == TemplateReader::kEnd) return true;
  if (name.starts_with("[") && stop == ']') return loop(out, std::string_view(name).substr(1));
  if (name == "~" && stop == '?') return branches(out, index, index != kNoIndex && (index & 1) != 0);
  if (name.starts_with(".") && stop == '}') return include(out, std::string_view(name).substr(1));
  return valueTag(out, index, name, stop);
}

// The value forms: "{#}" and "{#list}" count, "{?name}" never shows the
// tag, and a condition or comparison chooses a branch.
bool TemplateProcessor::valueTag(TemplateOutput* out, int index, const std::string& name, int stop) {
  const bool counted = name.starts_with("#");
  const bool quiet = name.starts_with("?");
  std::string base = quiet ? name.substr(1) : name;
  TagValue value;
  if (counted) {
    value.text = name.size() == 1 ? elementNumber(index) : std::to_string(host_->listCount(std::string_view(name).substr(1)));
    value.kind = TagKind::kMarkup;
  } else {
    const int ownIndex = splitIndex(&base, index);
    value = tagValue(*host_, base, ownIndex);
  }
  if (stop == '}') {
    if (value.known) {
      out->putValue(value.text, value.kind);
    } else if (!quiet) {
      out->put('{');
      out->putValue(name, TagKind::kText);
      out->put('}');
    }
    return true;
  }
  if (stop == '?') {
    const bool condition = !counted && !quiet && !value.text.empty() &&
                           conditionHolds(base, tagValue(*host_, base, index));
    return branches(out, index, condition);
  }
  const std::optional<std::string> operand = readOperand(index);
  if (!operand) return true;
  return branches(out, index, comparisonHolds(stop, untilNul(value.text), *operand));
}

std::optional<std::string> TemplateProcessor::readOperand(int index) {
  std::string operand;
  bool ended = false;
  auto append = [&](std::string_view text) {
    if (!ended) operand.append(text.substr(0, kMaxTagValue - operand.size()));
  };
  for (;;) {
    const int c = reader_.next();
    if (c == TemplateReader::kEnd) return std::nullopt;
    if (c == '?') break;
    if (c == '#') {
      append(elementNumber(index));
    } else if (c == '{') {
      const std::string value = nestedValue(reader_.nestedTag(), index);
      if (value.empty()) ended = true;
      append(value);
    } else if (c == '\\') {
      const int next = reader_.next();
      if (next == TemplateReader::kEnd) return std::nullopt;
      append(std::string(1, char(next)));
    } else {
      append(std::string(1, char(c)));
    }
  }
  return untilNul(std::move(operand));
}

// A nested tag in an operand: "{#list}" its count, "{?name}" and "{name}"
// its value.
std::string TemplateProcessor::nestedValue(std::string_view nested, int index) {
  if (nested.starts_with("#")) return std::to_string(host_->listCount(nested.substr(1)));
  return tagValue(*host_, nested.starts_with("?") ? nested.substr(1) : nested, index).text;
}

bool TemplateProcessor::include(TemplateOutput* out, std::string_view path) {
  if (!includeAllowed(path) || depth_ + 1 > kMaxIncludeDepth) return true;
  const std::optional<std::string> text = host_->includeText(path);
  if (!text) return true;
  TemplateProcessor child(host_, *text, depth_ + 1, reader_.budget());
  child.linkLevel_ = linkLevel_;
  // An include ends at its end, or at a NUL byte.
  child.process(out, kNoIndex, 0);
  return !out->overrun();
}

bool TemplateProcessor::loop(TemplateOutput* out, std::string_view head) {
  const LoopHead loop = loopHead(*host_, head);
  if (loop.count <= 0) {
    reader_.skipTo('}');
    return true;
  }
  const size_t body = reader_.position();
  const int count = loop.count > kMaxLoopCount ? kMaxLoopCount : loop.count;
  for (int i = 0; i < count; i++) {
    if (reader_.spent()) {
      out->stopPage();
      return false;
    }
    reader_.seek(body);
    if (!process(out, loop.first + i, '}')) return false;
  }
  return true;
}

bool TemplateProcessor::branches(TemplateOutput* out, int index, bool condition) {
  if (condition) {
    if (!process(out, index, '|')) return false;
    reader_.skipTo('}');
    return true;
  }
  reader_.skipTo('|');
  return process(out, index, '}');
}

}  // namespace zeq
