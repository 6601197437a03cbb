#include "web/template_tags.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace zeq {

namespace {

constexpr char kChecked[] = "checked=\"checked\"";
// An include's path keeps room for the template root before it.
constexpr size_t kMaxIncludePath = 256 - 17;

bool isDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// A bounded decimal: digits beyond 7 are ignored.
int smallNumber(std::string_view text) {
  long value = 0;
  for (size_t i = 0; i < 7 && i < text.size() && isDigit(text[i]); i++) value = value * 10 + (text[i] - '0');
  return int(value);
}

// The page's value, cut to the room a value has.
TagValue hostValue(TemplateHost& host, std::string_view name, int index) {
  TagValue value = host.tagValue(name, index);
  if (!value.known) value.text.clear();
  if (value.text.size() > kMaxTagValue) value.text.resize(kMaxTagValue);
  return value;
}

// "{$_}", "{$_3}" (three digits at least), "{$_+2}" (the index plus 2).
std::string indexText(std::string_view rest, int index) {
  char text[48];
  if (!rest.empty() && rest[0] == '+') {
    snprintf(text, sizeof text, "%lld", (long long)index + smallNumber(rest.substr(1)));
  } else if (!rest.empty() && isDigit(rest[0])) {
    const int width = smallNumber(rest) > 20 ? 20 : smallNumber(rest);
    snprintf(text, sizeof text, "%*.*d", width, width, index);
  } else {
    snprintf(text, sizeof text, "%d", index);
  }
  return text;
}

}  // namespace

TagValue tagValue(TemplateHost& host, std::string_view name, int index) {
  if (index == -1) {
    printf("ill value -1 for element?! ...fixed\n");
    index = kNoIndex;
  }
  if (name.starts_with("$_")) return TagValue{indexText(name.substr(2), index), TagKind::kMarkup};
  if (name.starts_with("-")) return hostValue(host, name.substr(1), int(uint32_t(index) + 0x10000u));
  const bool yesX = name.starts_with("YESX"), noX = name.starts_with("NOX");
  if (yesX || noX) {
    const bool on = host.paramIsTrue(name.substr(yesX ? 4 : 3), index);
    return TagValue{on == yesX ? kChecked : "", TagKind::kMarkup};
  }
  const bool yes = name.starts_with("YES"), no = name.starts_with("NO");
  if (yes || no) {
    const bool on = host.paramIsTrue(name.substr(yes ? 3 : 2), index);
    return TagValue{on == yes ? "1" : "0"};
  }
  if (name.starts_with("_") && !name.starts_with("__")) return hostValue(host, name.substr(1), kNoIndex);
  return hostValue(host, name, index);
}

std::string elementNumber(int index) { return std::to_string(int64_t(index) + 1); }

int splitIndex(std::string* name, int index) {
  const size_t dash = name->rfind('-');
  if (dash == std::string::npos || dash == 0 || !allDigits(std::string_view(*name).substr(dash + 1))) {
    return index;
  }
  const int n = smallNumber(std::string_view(*name).substr(dash + 1));
  name->resize(dash);
  return n - 1;
}

bool conditionHolds(std::string_view base, const TagValue& value) {
  if (value.text.empty()) return false;
  return !(base.starts_with("YES") && !base.starts_with("YESX") && strcmp(value.text.c_str(), "0") == 0);
}

bool comparisonHolds(int test, const std::string& value, const std::string& operand) {
  switch (test) {
    case '<':
      return atol(value.c_str()) < atol(operand.c_str());
    case '>':
      return atol(value.c_str()) > atol(operand.c_str());
    case '=':
      return strcasecmp(value.c_str(), operand.c_str()) == 0;
    case '!':
      return strcasecmp(value.c_str(), operand.c_str()) != 0;
    default:
      return true;
  }
}

LoopHead loopHead(TemplateHost& host, std::string_view head) {
  LoopHead loop;
  std::string_view count = head;
  const size_t sign = head.empty() ? std::string_view::npos : head.find_first_of("+-", 1);
  if (sign != std::string_view::npos) {
    loop.first = smallNumber(head.substr(sign + 1));
    if (head[sign] == '-') loop.first = -loop.first;
    count = head.substr(0, sign);
  }
  loop.count = allDigits(count) ? smallNumber(count) : host.listCount(count);
  return loop;
}

bool includeAllowed(std::string_view path) {
  if (path.size() > kMaxIncludePath) return false;
  for (size_t at = 0; at < path.size(); at = path.find('/', at) + 1) {
    const std::string_view segment = path.substr(at, path.find('/', at) - at);
    if (segment == "..") return false;
    if (path.find('/', at) == std::string_view::npos) break;
  }
  return true;
}

std::optional<PageLink> pageLink(std::string_view seen) {
  if (seen.size() < 20) return std::nullopt;
  // seen: ref="/target"
  std::string_view target = seen.substr(5);
  const size_t quote = target.find('"');
  const bool quoted = quote != std::string_view::npos;
  if (quoted) target = target.substr(0, quote);
  if (target.find('?') != std::string_view::npos || target.size() <= 6) return std::nullopt;
  // Page links carry "_{lang}.html": the page is the part before it, and a
  // port's page ("usbport{$_}") stands for its first.
  std::string_view stem = target.substr(0, target.size() >= 12 ? target.size() - 12 : 0);
  std::string page;
  if (stem.ends_with("{$_}")) {
    page = std::string(stem.substr(0, stem.size() - 4)) + "1";
  } else {
    page = std::string(stem);
  }
  page += ".html";
  const size_t nul = page.find('\0');
  if (nul != std::string::npos) page.resize(nul);
  return PageLink{std::move(page), 5 + target.size() + (quoted ? 1 : 0)};
}

}  // namespace zeq
