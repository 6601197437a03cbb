#include "core/url_blanks.h"

namespace zeq {

int encodeBlanks(const char* text, char* dest, int size) {
  if (size <= 0) return 0;
  int out = 0;
  for (const char* p = text; p != nullptr && *p != '\0' && out < size - 4; p++) {
    if (*p == ' ') {
      dest[out++] = '%';
      dest[out++] = '2';
      dest[out++] = '0';
    } else {
      dest[out++] = *p;
    }
  }
  dest[out] = '\0';
  return out;
}

}  // namespace zeq
