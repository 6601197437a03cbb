// Case-blind comparison of protocol tokens (header names, Digest
// parameters): ASCII letters only, never the locale, so a token compares
// the same whatever language the process runs in.
#ifndef ZEQ_CORE_ASCII_CASE_H_
#define ZEQ_CORE_ASCII_CASE_H_

#include <stddef.h>

#include <string_view>

namespace zeq {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace zeq

#endif  // ZEQ_CORE_ASCII_CASE_H_
