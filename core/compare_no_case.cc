#include "core/compare_no_case.h"

#include <string.h>

namespace zeq {
namespace {

// Bytes taken unsigned, so bytes of 0x80 and above fold the same on every
// platform.
int fold(unsigned char c) { return c > 'Z' ? c - 32 : c; }

}  // namespace

int compareNoCase(const char* a, const char* b, int n) {
  if (a == nullptr || b == nullptr || n > 128) return -1;
  if (n < 0) {
    int la = int(strlen(a));
    int lb = int(strlen(b));
    if (la != lb) return la - lb;
    n = la;
  }
  for (int i = 0; i < n; i++) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    int diff = fold(ca) - fold(cb);
    if (diff != 0) return diff;
    if (ca == '\0') return 0;
  }
  return 0;
}

}  // namespace zeq
