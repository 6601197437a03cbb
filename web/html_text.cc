#include "web/html_text.h"

#include <string.h>

namespace zeq {

namespace {

// The entity for |c| (followed by |next|, '\0' at the end), or null for a
// byte that goes as it is.
const char* entityOf(char c, char next, HtmlRule rule, bool breaks) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      break;
  }
  if (rule == HtmlRule::kTagsOnly) return nullptr;
  const bool device = rule == HtmlRule::kDeviceText;
  switch (c) {
    case '&':
      return device && next == '#' ? nullptr : "&amp;";
    case '"':
      return "&quot;";
    case '\'':
      return device ? "&apos;" : "&#39;";
    case ' ':
      return device ? "&nbsp;" : nullptr;
    case '\n':
      return breaks ? "<br>\n" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

void appendEscapedHtml(std::string& out, std::string_view text, HtmlRule rule) {
  for (size_t i = 0; i < text.size(); i++) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const char* entity = entityOf(text[i], next, rule, false);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += text[i];
    }
  }
}

std::string escapedHtml(std::string_view text, HtmlRule rule) {
  std::string out;
  out.reserve(text.size());
  appendEscapedHtml(out, text, rule);
  return out;
}

int escapeHtmlText(const char* text, size_t length, char* dest, int room, bool breaks) {
  int written = 0;
  for (size_t i = 0; i < length; i++) {
    const char* entity = entityOf(text[i], '\0', HtmlRule::kText, breaks);
    if (entity == nullptr) {
      if (written + 1 > room) break;
      dest[written++] = text[i];
      continue;
    }
    const int n = int(strlen(entity));
    if (written + n > room) break;
    memcpy(dest + written, entity, size_t(n));
    written += n;
  }
  return written;
}

}  // namespace zeq
