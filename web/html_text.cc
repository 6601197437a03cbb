#include "web/html_text.h"

#include <string.h>

namespace zeq {

namespace {

const char* entityOf(char c, bool breaks) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    case '\n':
      return breaks ? "<br>\n" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

int escapeHtmlText(const char* text, size_t length, char* dest, int room, bool breaks) {
  int written = 0;
  for (size_t i = 0; i < length; i++) {
    const char* entity = entityOf(text[i], breaks);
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

std::string escapedHtml(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; p++) {
    const char* entity = entityOf(*p, false);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace zeq
