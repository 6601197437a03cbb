// Hexadecimal digits: the two-character byte form used by procfs address
// files, form values and raw address texts.
#ifndef ZEQ_CORE_HEX_BYTE_H_
#define ZEQ_CORE_HEX_BYTE_H_

namespace zeq {

// Value 0..15 of one hexadecimal digit (either case), -1 for any other byte.
int hexDigitValue(char c);

// Value 0..255 of the two hexadecimal digits |high| and |low| (either case).
// A byte that is no hexadecimal digit counts as 0.
int hexByte(char high, char low);

// True when the first |count| bytes of |text| are all hexadecimal digits.
bool isHexText(const char* text, int count);

}  // namespace zeq

#endif  // ZEQ_CORE_HEX_BYTE_H_
