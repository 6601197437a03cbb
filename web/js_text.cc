#include "web/js_text.h"

#include "core/hex_byte.h"

namespace zeq {

std::string jsStringEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool special = byte < 0x20 || byte == 0x7f || c == '\\' || c == '\'' || c == '"' || c == '<' ||
                         c == '>' || c == '&';
    if (!special) {
      out += c;
      continue;
    }
    out += "\\x";
    appendHexByte(&out, byte);
  }
  return out;
}

}  // namespace zeq
