// Hexadecimal digits: the two-character byte form used by procfs address
// files, form values, raw address texts, supplicant replies, quoted-printable
// mail bodies and digests. The one reader and writer of that form.
#ifndef ZEQ_CORE_HEX_BYTE_H_
#define ZEQ_CORE_HEX_BYTE_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeq {

// Value 0..15 of one hexadecimal digit (either case), -1 for any other byte.
int hexDigitValue(char c);

// Value 0..255 of the two hexadecimal digits |high| and |low| (either case).
// A byte that is no hexadecimal digit counts as 0.
int hexByte(char high, char low);

// Value 0..255 of the two digits, -1 when either is no hexadecimal digit.
int strictHexByte(char high, char low);

// True when the first |count| bytes of |text| are all hexadecimal digits.
bool isHexText(const char* text, int count);

// The bytes |hex| spells two digits each (either case); nullopt for an odd
// count of characters or any character that is no digit.
std::optional<std::vector<uint8_t>> bytesFromHex(std::string_view hex);

// The lower-case digit of |value| & 15 (safe in a signal handler).
inline char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xf]; }

// The two lower-case digits of |byte| appended to |out|.
inline void appendHexByte(std::string* out, uint8_t byte) {
  *out += hexDigit(byte >> 4u);
  *out += hexDigit(byte);
}

// |count| bytes as lower-case digits, two a byte.
std::string hexText(const uint8_t* bytes, size_t count);

}  // namespace zeq

#endif  // ZEQ_CORE_HEX_BYTE_H_
