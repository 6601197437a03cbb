// Blank encoding for URLs built from names that may contain blanks (WebDAV
// paths, links): every blank becomes "%20".
#ifndef ZEQ_CORE_URL_BLANKS_H_
#define ZEQ_CORE_URL_BLANKS_H_

namespace zeq {

// Copies |text| into |dest| of |size| bytes with every blank written as
// "%20"; stops once the output reaches size - 4. Always terminated when
// |size| > 0. Returns the output length.
int encodeBlanks(const char* text, char* dest, int size);

}  // namespace zeq

#endif  // ZEQ_CORE_URL_BLANKS_H_
