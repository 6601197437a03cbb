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

int strictHexByte(char high, char low) {
  int h = hexDigitValue(high);
  int l = h >= 0 ? hexDigitValue(low) : -1;
  return l >= 0 ? h << 4 | l : -1;
}

bool isHexText(const char* text, int count) {
  if (text == nullptr) return false;
  for (int i = 0; i < count; i++) {
    if (hexDigitValue(text[i]) < 0) return false;  // also stops at the terminator
  }
  return true;
}

std::optional<std::vector<uint8_t>> bytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); i++) {
    int value = strictHexByte(hex[2 * i], hex[2 * i + 1]);
    if (value < 0) return std::nullopt;
    bytes[i] = uint8_t(value);
  }
  return bytes;
}

std::string hexText(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; i++) appendHexByte(&out, bytes[i]);
  return out;
}

}  // namespace zeq
