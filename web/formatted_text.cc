#include "web/formatted_text.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

namespace zeq {

std::string formattedText(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return "";
  return std::string(line, size_t(std::min<int>(n, int(sizeof line) - 1)));
}

}  // namespace zeq
