#include "core/hex_byte.h"

namespace zeq {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hexByte(char high, char low) {
  int h = hexDigitValue(high);
  int l = hexDigitValue(low);
  return ((h < 0 ? 0 : h) << 4) | (l < 0 ? 0 : l);
}

bool isHexText(const char* text, int count) {
  if (text == nullptr) return false;
  for (int i = 0; i < count; i++) {
    if (hexDigitValue(text[i]) < 0) return false;  // also stops at the terminator
  }
  return true;
}

}  // namespace zeq
