#include "core/html_escape.h"

#include <string.h>

namespace zeq {

int htmlEscape(const char* text, char* dest, int size) {
  if (size <= 0) return 0;
  int out = 0;
  // Every replacement is at most 6 characters, so stopping at size - 8
  // leaves room for the longest one and the terminator.
  for (const char* p = text; p != nullptr && *p != '\0' && out < size - 8; p++) {
    const char* entity = nullptr;
    switch (*p) {
      case ' ':
        entity = "&nbsp;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '&':
        if (p[1] != '#') entity = "&amp;";
        break;
      default:
        break;
    }
    if (entity == nullptr) {
      dest[out++] = *p;
    } else {
      size_t n = strlen(entity);
      memcpy(dest + out, entity, n);
      out += int(n);
    }
  }
  dest[out] = '\0';
  return out;
}

}  // namespace zeq
