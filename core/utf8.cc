#include "core/utf8.h"

#include <stddef.h>
#include <stdint.h>

namespace zeq {

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      i++;
      continue;
    }
    size_t more;
    uint8_t low = 0x80, high = 0xbf;  // range of the first continuation byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2;
      if (lead == 0xe0) low = 0xa0;   // shorter forms exist below U+0800
      if (lead == 0xed) high = 0x9f;  // U+D800..U+DFFF are surrogate halves
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3;
      if (lead == 0xf0) low = 0x90;   // shorter forms exist below U+10000
      if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
      return false;  // a continuation byte, an overlong lead (c0, c1) or f5..ff
    }
    if (n - i - 1 < more) return false;
    uint8_t first = static_cast<uint8_t>(text[i + 1]);
    if (first < low || first > high) return false;
    for (size_t k = 2; k <= more; k++) {
      uint8_t c = static_cast<uint8_t>(text[i + k]);
      if (c < 0x80 || c > 0xbf) return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace zeq
