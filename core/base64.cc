#include "core/base64.h"

#include <stdint.h>

namespace zeq {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each alphabet byte; 64 for every other byte.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value{} {
    for (int i = 0; i < 256; i++) value[i] = 64;
    for (int i = 0; i < 64; i++) value[uint8_t(kAlphabet[i])] = uint8_t(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

int base64Encode(const void* source, int length, char* dest, int size, int startColumn,
                 int wrapWidth) {
  if (size <= 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  int room = size - 1;  // the terminator's byte
  int out = 0;
  int lineChars = 0;
  int lineLimit = wrapWidth - startColumn;
  for (int i = 0; i < length && room > 3; i += 3) {
    int missing = length - i >= 3 ? 0 : 3 - (length - i);
    uint32_t group = uint32_t(in[i]) << 16;
    if (missing < 2) group |= uint32_t(in[i + 1]) << 8;
    if (missing < 1) group |= in[i + 2];
    dest[out++] = kAlphabet[(group >> 18) & 63];
    dest[out++] = kAlphabet[(group >> 12) & 63];
    dest[out++] = missing >= 2 ? '=' : kAlphabet[(group >> 6) & 63];
    dest[out++] = missing >= 1 ? '=' : kAlphabet[group & 63];
    room -= 4;
    lineChars += 4;
    if (wrapWidth > 0 && lineChars >= lineLimit && room > 1) {
      dest[out++] = '\r';
      dest[out++] = '\n';
      room -= 2;
      lineChars = 0;
      lineLimit = wrapWidth;
    }
  }
  dest[out] = '\0';
  return out;
}

int base64EncodedSize(int length, int startColumn, int wrapWidth) {
  int groups = (length + 2) / 3;
  int chars = groups * 4;
  if (wrapWidth > 0) {
    int lineChars = 0;
    int lineLimit = wrapWidth - startColumn;
    for (int g = 0; g < groups; g++) {
      lineChars += 4;
      if (lineChars >= lineLimit) {
        chars += 2;
        lineChars = 0;
        lineLimit = wrapWidth;
      }
    }
  }
  return chars + 1;
}

int base64Decode(const char* text, void* dest, int size) {
  if (size <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(dest);
  int count = 0;
  uint32_t bits = 0;
  int bitCount = 0;
  out[0] = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; p++) {
    uint8_t value = kDecode.value[uint8_t(*p)];
    if (value >= 64) break;
    bits = (bits << 6) | value;
    bitCount += 6;
    if (bitCount >= 8) {
      if (count >= size - 1) break;
      bitCount -= 8;
      out[count++] = uint8_t(bits >> bitCount);
      bits &= (1u << bitCount) - 1;
      out[count] = 0;
    }
  }
  return count;
}

bool Base64Chunks::decode(std::string_view text, std::string* out) {
  for (char c : text) {
    if (ended_) return false;
    if (c == '-') {
      ended_ = true;
      return false;
    }
    uint8_t v = kDecode.value[uint8_t(c)];
    if (v >= 64) continue;
    pending_[count_++] = v;
    if (count_ == 4) {
      out->push_back(char((pending_[0] << 2) | (pending_[1] >> 4)));
      out->push_back(char(((pending_[1] & 0xf) << 4) | (pending_[2] >> 2)));
      out->push_back(char(((pending_[2] & 0x3) << 6) | pending_[3]));
      count_ = 0;
    }
  }
  return !ended_;
}

void Base64Chunks::finish(std::string* out) {
  if (count_ >= 2) out->push_back(char((pending_[0] << 2) | (pending_[1] >> 4)));
  if (count_ == 3) out->push_back(char(((pending_[1] & 0xf) << 4) | (pending_[2] >> 2)));
  count_ = 0;
}

}  // namespace zeq
