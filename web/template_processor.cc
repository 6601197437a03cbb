#include "web/template_processor.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "web/html_text.h"

namespace zeq {

namespace {

constexpr int kNameSize = 255;   // 254 characters and the terminator
constexpr int kValueSize = 2048;
constexpr int kNestedMax = 127;
constexpr int kLinkPeek = 84;
constexpr int kMacroMax = 254;
// A loop runs its body at most this often.
constexpr int kMaxLoopCount = 65536;
// Tags nest at most this deep (conditions and loops inside each other).
constexpr int kMaxNesting = 32;
constexpr char kNoRef[] = "class=\"noref\" href=\"\"";
constexpr char kChecked[] = "checked=\"checked\"";

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool allDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; text++) {
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

// A bounded decimal: digits beyond 7 are ignored.
int smallNumber(const char* text) {
  long value = 0;
  for (int i = 0; i < 7 && isdigit(static_cast<unsigned char>(text[i])); i++) {
    value = value * 10 + (text[i] - '0');
  }
  return int(value);
}

int64_t indexPlusOne(int index) { return int64_t(index) + 1; }

// Splits a trailing "-N" off |name| (in place): the index N - 1, or
// |index| when there is none.
int splitIndex(char* name, int index) {
  char* dash = strrchr(name, '-');
  if (dash == nullptr || dash == name || !allDigits(dash + 1)) return index;
  const int n = smallNumber(dash + 1);
  *dash = '\0';
  return n - 1;
}

}  // namespace

TemplateProcessor::TemplateProcessor(TemplateHost* host, FILE* file, int depth)
    : host_(host), file_(file), depth_(depth), readBudget_(&ownBudget_) {}

TemplateProcessor::~TemplateProcessor() {
  if (file_ != nullptr) fclose(file_);
}

bool TemplateProcessor::overrun() const { return overrun_; }

int TemplateProcessor::expand(char* out, int size, bool macroOnly) {
  if (out == nullptr || size <= kTemplateReserve || file_ == nullptr) return 0;
  Output o{out, out, out + size - kTemplateReserve, out + size - 1, false, 0};
  // The page-level pass: a 0xFF byte ends it like the end of the file.
  process(&o, kNoIndex, macroOnly ? -2 : 255);
  if (*readBudget_ < 0) stopPage(&o);
  // The result stays usable after the processor: the flag is copied.
  overrun_ = o.overrun;
  return int(o.pos - o.start);
}

void TemplateProcessor::put(Output* o, const char* text, int length) {
  const int room = int(o->end - o->pos);
  if (length > room) length = room;
  if (length <= 0) return;
  memcpy(o->pos, text, size_t(length));
  o->pos += length;
}

void TemplateProcessor::putChar(Output* o, char c) { put(o, &c, 1); }

void TemplateProcessor::putValue(Output* o, const char* value, int length, TagKind kind) {
  if (length <= 0) return;
  if (kind == TagKind::kMarkup) {
    put(o, value, length);
    return;
  }
  o->pos += escapeHtmlText(value, size_t(length), o->pos, int(o->end - o->pos),
                           kind == TagKind::kTextBreaks);
}

bool TemplateProcessor::checkLimit(Output* o) {
  if (o->overrun) return false;
  if (o->pos <= o->limit) return true;
  stopPage(o);
  return false;
}

void TemplateProcessor::stopPage(Output* o) {
  if (o->overrun) return;
  // The page stops here; the text goes where a reader sees it first.
  char text[80];
  const int n = snprintf(text, sizeof text, "\n<br>ERROR BUFFER OVERRUN?! (%d) <br>\n",
                         int(o->pos - o->start));
  if (n > 0 && n < int(o->end - o->start)) memcpy(o->start, text, size_t(n));
  o->overrun = true;
}

int TemplateProcessor::readByte() {
  // Past the budget the template reads as ended; the budget going below zero
  // tells the page it was cut.
  if (--*readBudget_ < 0) return EOF;
  return getc(file_);
}

bool TemplateProcessor::peek(const char* text) {
  const long at = ftell(file_);
  if (at < 0) return false;
  bool same = true;
  for (const char* p = text; *p != '\0'; p++) {
    if (readByte() != static_cast<unsigned char>(*p)) {
      same = false;
      break;
    }
  }
  fseek(file_, at, SEEK_SET);
  return same;
}

bool TemplateProcessor::skip(int terminator) {
  int depth = 0;
  for (;;) {
    const int c = readByte();
    if (c == EOF) return true;
    if (c == '{') {
      depth++;
    } else if (c == '}') {
      depth--;
      if (terminator == '}' && depth < 0) return true;
    } else if (c == terminator && depth == 0) {
      return true;
    }
  }
}

bool TemplateProcessor::process(Output* o, int index, int terminator) {
  Scan scan;
  if (terminator == -2) {
    // A macro-only page: script mode from the start.
    scan.script = true;
    terminator = 255;
  }
  for (;;) {
    const int c = readByte();
    if (c == EOF) break;
    if (!checkLimit(o)) return false;
    if (c == terminator) break;
    if (scan.script) {
      if (c == '<' && peek("/script")) {
        flushMacro(o, &scan);
        putChar(o, '<');
        scan.script = false;
      } else {
        macro(o, c, &scan);
      }
      continue;
    }
    if (c == '<' && peek("script ")) {
      flushMacro(o, &scan);
      putChar(o, '<');
      scan.script = true;
      continue;
    }
    if (c == 'h') {
      const int level = host_->linkLevel();
      int skipLength = 0;
      if (level <= 3 && peek("ref=\"/") && isForbiddenLink(level, &skipLength)) {
        flushMacro(o, &scan);
        for (int i = 0; i < skipLength && readByte() != EOF; i++) {
        }
        put(o, kNoRef, int(sizeof kNoRef - 1));
        continue;
      }
    }
    if (c == '{') {
      flushMacro(o, &scan);
      if (!tag(o, index)) return false;
      continue;
    }
    if (c == '\\') {
      flushMacro(o, &scan);
      const int next = readByte();
      if (next == EOF) break;
      putChar(o, char(next));
      continue;
    }
    macro(o, c, &scan);
  }
  flushMacro(o, &scan);
  return !o->overrun;
}

// --- Macros. ---

void TemplateProcessor::macro(Output* o, int c, Scan* scan) {
  switch (scan->macroState) {
    case 0:
      if (c == 'M') {
        scan->macroState = 1;
      } else {
        putChar(o, char(c));
      }
      return;
    case 1:
      if (c == 'L' || c == 'l') {
        scan->macroState = 2;
        scan->quoted = c == 'L';
        return;
      }
      putChar(o, 'M');
      scan->macroState = 0;
      macro(o, c, scan);
      return;
    case 2:
      if (c == '(') {
        scan->macroState = 3;
        return;
      }
      put(o, scan->quoted ? "ML" : "Ml", 2);
      scan->macroState = 0;
      macro(o, c, scan);
      return;
    default:
      // The character after the parenthesis (the opening quote) is dropped.
      scan->macroState = 0;
      translateMacro(o, scan->quoted);
      return;
  }
}

void TemplateProcessor::flushMacro(Output* o, Scan* scan) {
  switch (scan->macroState) {
    case 1:
      putChar(o, 'M');
      break;
    case 2:
      put(o, scan->quoted ? "ML" : "Ml", 2);
      break;
    case 3:
      put(o, scan->quoted ? "ML(" : "Ml(", 3);
      break;
    default:
      break;
  }
  scan->macroState = 0;
}

void TemplateProcessor::translateMacro(Output* o, bool quoted) {
  char text[kMacroMax + 1];
  int n = 0, depth = 0;
  bool first = true, closed = false;
  for (;;) {
    const int c = readByte();
    if (c == EOF) {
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
    text[n++] = char(c);
    if (n == kMacroMax) break;
  }
  text[n] = '\0';
  if (!closed) {
    for (int c = readByte(); c != EOF && c != ')'; c = readByte()) {
    }
  }
  const char* translated = host_->translate(text);
  if (translated == nullptr) translated = text;
  if (quoted) putChar(o, '"');
  put(o, translated, int(strlen(translated)));
  if (quoted) putChar(o, '"');
}

// --- Links. ---

bool TemplateProcessor::isForbiddenLink(int level, int* skipLength) {
  const long at = ftell(file_);
  if (at < 0) return false;
  char seen[kLinkPeek + 1];
  const int n = int(fread(seen, 1, kLinkPeek, file_));
  *readBudget_ -= n;
  fseek(file_, at, SEEK_SET);
  if (n < 20) return false;
  seen[n] = '\0';
  // seen: ref="/target"
  const char* target = seen + 5;
  const char* quote = static_cast<const char*>(memchr(target, '"', size_t(n - 5)));
  const int targetLength = quote != nullptr ? int(quote - target) : n - 5;
  if (memchr(target, '?', size_t(targetLength)) != nullptr) return false;
  if (targetLength <= 6) return false;
  // Page links carry "_{lang}.html": the page is the part before it.
  char path[kLinkPeek + 8];
  int keep = targetLength - 12;
  if (keep < 0) keep = 0;
  if (keep >= 4 && memcmp(target + keep - 4, "{$_}", 4) == 0) {
    memcpy(path, target, size_t(keep - 4));
    path[keep - 4] = '1';
    keep -= 3;
  } else {
    memcpy(path, target, size_t(keep));
  }
  memcpy(path + keep, ".html", 6);
  const int pageLevel = host_->pageLevel(path);
  if (pageLevel <= 2 || pageLevel <= level) return false;
  *skipLength = 5 + targetLength + (quote != nullptr ? 1 : 0);
  return true;
}

// --- Tags. ---

int TemplateProcessor::readName(char* name, int size, int* stop) {
  int n = 0;
  for (;;) {
    const int c = readByte();
    if (c == EOF || c == '}' || c == ']' || c == '<' || c == '>' || c == '=' || c == '!' ||
        c == '\t' || c == '\n' || (c == '?' && n > 0)) {
      *stop = c;
      break;
    }
    if (c == '{') {
      // A nested tag: its value becomes part of the name.
      char nested[kNestedMax + 1];
      int m = 0;
      for (int d = readByte(); d != EOF && d != '}'; d = readByte()) {
        if (m < kNestedMax) nested[m++] = char(d);
      }
      nested[m] = '\0';
      char value[kValueSize];
      TagKind kind;
      int length = tagValue(nested, kNoIndex, value, sizeof value, &kind);
      if (length > 0) {
        if (length > size - 1 - n) length = size - 1 - n;
        memcpy(name + n, value, size_t(length));
        n += length;
      }
      continue;
    }
    if (n < size - 1) name[n++] = char(c);
  }
  name[n] = '\0';
  return n;
}

int TemplateProcessor::listCount(const char* name) { return host_->listCount(name); }

int TemplateProcessor::tagValue(const char* name, int index, char* buffer, int size,
                                TagKind* kind) {
  TagKind ignored;
  if (kind == nullptr) kind = &ignored;
  *kind = TagKind::kText;
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  if (index == -1) {
    printf("ill value -1 for element?! ...fixed\n");
    index = kNoIndex;
  }
  if (startsWith(name, "$_")) {
    const char* rest = name + 2;
    *kind = TagKind::kMarkup;
    int n;
    if (*rest == '+') {
      n = snprintf(buffer, size_t(size), "%lld", (long long)index + smallNumber(rest + 1));
    } else if (isdigit(static_cast<unsigned char>(*rest))) {
      int width = smallNumber(rest);
      if (width > 20) width = 20;
      n = snprintf(buffer, size_t(size), "%*.*d", width, width, index);
    } else {
      n = snprintf(buffer, size_t(size), "%d", index);
    }
    return n < size ? n : size - 1;
  }
  if (name[0] == '-') {
    return host_->tagValue(name + 1, int(uint32_t(index) + 0x10000u), buffer, size, kind);
  }
  const bool yesX = startsWith(name, "YESX"), noX = startsWith(name, "NOX");
  if (yesX || noX) {
    *kind = TagKind::kMarkup;
    const bool on = host_->paramIsTrue(name + (yesX ? 4 : 3), index);
    if (on == yesX && size > int(sizeof kChecked - 1)) {
      memcpy(buffer, kChecked, sizeof kChecked);
      return int(sizeof kChecked - 1);
    }
    return 0;
  }
  const bool yes = startsWith(name, "YES"), no = startsWith(name, "NO");
  if (yes || no) {
    const bool on = host_->paramIsTrue(name + (yes ? 3 : 2), index);
    if (size < 2) return 0;
    buffer[0] = on == yes ? '1' : '0';
    buffer[1] = '\0';
    return 1;
  }
  if (name[0] == '_' && name[1] != '_') {
    return host_->tagValue(name + 1, kNoIndex, buffer, size, kind);
  }
  return host_->tagValue(name, index, buffer, size, kind);
}

bool TemplateProcessor::include(Output* o, const char* path) {
  if (strlen(path) + 17 > 256 || depth_ + 1 > kMaxIncludeDepth) return true;
  // An include stays below the template root: no ".." segment.
  for (const char* p = path; *p != '\0'; p++) {
    if ((p == path || p[-1] == '/') && p[0] == '.' && p[1] == '.' &&
        (p[2] == '/' || p[2] == '\0')) {
      return true;
    }
  }
  FILE* f = host_->openInclude(path);
  if (f == nullptr) return true;
  TemplateProcessor child(host_, f, depth_ + 1);
  child.readBudget_ = readBudget_;
  child.process(o, kNoIndex, 0);
  return !o->overrun;
}

bool TemplateProcessor::loop(Output* o, const char* head) {
  char countText[kNameSize];
  snprintf(countText, sizeof countText, "%s", head);
  int first = 0;
  char* sign = countText[0] != '\0' ? strpbrk(countText + 1, "+-") : nullptr;
  if (sign != nullptr) {
    first = smallNumber(sign + 1);
    if (*sign == '-') first = -first;
    *sign = '\0';
  }
  int count = allDigits(countText) ? smallNumber(countText) : listCount(countText);
  const long body = ftell(file_);
  if (count <= 0 || body < 0) return skip('}');
  if (count > kMaxLoopCount) count = kMaxLoopCount;
  for (int i = 0; i < count; i++) {
    if (*readBudget_ < 0) {
      stopPage(o);
      return false;
    }
    if (fseek(file_, body, SEEK_SET) != 0) return skip('}');
    if (!process(o, first + i, '}')) return false;
  }
  return true;
}

bool TemplateProcessor::branches(Output* o, int index, bool condition) {
  if (condition) {
    if (!process(o, index, '|')) return false;
    return skip('}');
  }
  skip('|');
  return process(o, index, '}');
}

bool TemplateProcessor::readOperand(char* operand, int size, int index) {
  int n = 0;
  bool ended = false;
  auto append = [&](const char* text, int length) {
    if (ended) return;
    if (length > size - 1 - n) length = size - 1 - n;
    if (length > 0) {
      memcpy(operand + n, text, size_t(length));
      n += length;
    }
  };
  for (;;) {
    const int c = readByte();
    if (c == EOF) {
      operand[n] = '\0';
      return false;
    }
    if (c == '?') break;
    if (c == '#') {
      char number[24];
      append(number, snprintf(number, sizeof number, "%lld", (long long)indexPlusOne(index)));
    } else if (c == '{') {
      char nested[kNestedMax + 1];
      int m = 0;
      for (int d = readByte(); d != EOF && d != '}'; d = readByte()) {
        if (m < kNestedMax) nested[m++] = char(d);
      }
      nested[m] = '\0';
      char value[kValueSize];
      int length;
      if (nested[0] == '#') {
        length = snprintf(value, sizeof value, "%d", listCount(nested + 1));
      } else {
        TagKind kind;
        length = tagValue(nested[0] == '?' ? nested + 1 : nested, index, value, sizeof value, &kind);
      }
      if (length <= 0) {
        ended = true;
      } else {
        append(value, length);
      }
    } else if (c == '\\') {
      const int next = readByte();
      if (next == EOF) {
        operand[n] = '\0';
        return false;
      }
      const char ch = char(next);
      append(&ch, 1);
    } else {
      const char ch = char(c);
      append(&ch, 1);
    }
  }
  operand[n] = '\0';
  return true;
}

bool TemplateProcessor::tag(Output* o, int index) {
  if (o->nesting >= kMaxNesting) {
    // Deeper than any page needs: the tag and what it holds are dropped.
    skip('}');
    return true;
  }
  Nest nest(o);
  const int first = readByte();
  if (first == EOF) return true;
  if (first == ' ' || first == '\t' || first == '\n' || first == '\r') {
    putChar(o, '{');
    putChar(o, char(first));
    return true;
  }
  ungetc(first, file_);
  char name[kNameSize];
  int stop = EOF;
  readName(name, sizeof name, &stop);
  if (stop == EOF) return true;
  if (name[0] == '[' && stop == ']') return loop(o, name + 1);
  if (name[0] == '~' && name[1] == '\0' && stop == '?') {
    return branches(o, index, index != kNoIndex && (index & 1) != 0);
  }
  if (name[0] == '.' && stop == '}') return include(o, name + 1);

  // The value of the tag: '#' forms count, '?' forms never show the tag.
  char value[kValueSize];
  TagKind kind = TagKind::kText;
  int length = 0;
  const bool counted = name[0] == '#';
  const bool quiet = name[0] == '?';
  char base[kNameSize];
  snprintf(base, sizeof base, "%s", quiet ? name + 1 : name);
  int ownIndex = index;
  if (counted) {
    length = name[1] == '\0'
                 ? snprintf(value, sizeof value, "%lld", (long long)indexPlusOne(index))
                 : snprintf(value, sizeof value, "%d", listCount(name + 1));
    kind = TagKind::kMarkup;
  } else {
    ownIndex = splitIndex(base, index);
    length = tagValue(base, ownIndex, value, sizeof value, &kind);
  }
  if (length >= int(sizeof value)) length = int(sizeof value) - 1;

  if (stop == '}') {
    if (length < 0) {
      if (quiet) return true;
      putChar(o, '{');
      putValue(o, name, int(strlen(name)), TagKind::kText);
      putChar(o, '}');
      return true;
    }
    putValue(o, value, length, kind);
    return true;
  }
  if (stop == '?') {
    bool condition = false;
    if (!counted && !quiet && length > 0) {
      char current[kValueSize];
      TagKind ignored;
      const int known = tagValue(base, index, current, sizeof current, &ignored);
      condition = known > 0;
      if (condition && startsWith(base, "YES") && !startsWith(base, "YESX") &&
          strcmp(current, "0") == 0) {
        condition = false;
      }
    }
    return branches(o, index, condition);
  }
  char operand[kValueSize];
  if (!readOperand(operand, sizeof operand, index)) return true;
  if (length < 0) length = 0;
  value[length] = '\0';
  bool condition;
  switch (stop) {
    case '<':
      condition = atol(value) < atol(operand);
      break;
    case '>':
      condition = atol(value) > atol(operand);
      break;
    case '=':
      condition = strcasecmp(value, operand) == 0;
      break;
    case '!':
      condition = strcasecmp(value, operand) != 0;
      break;
    default:
      condition = true;
      break;
  }
  return branches(o, index, condition);
}

}  // namespace zeq
