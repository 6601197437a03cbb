#include "web/cert_rsa_bits.h"

#include <string.h>

namespace zeq {

int rsaBitsOf(const char* text) {
  if (text == nullptr) return 2048;
  static const struct {
    const char* text;
    int bits;
  } kSizes[] = {{"2048", 2048}, {"3072", 3072}, {"4096", 4096}};
  for (const auto& size : kSizes) {
    if (strcmp(text, size.text) == 0) return size.bits;
  }
  return 0;
}

}  // namespace zeq
