#include "usbserver/usb_ids.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zeq {
namespace {

constexpr size_t kNameOffset = 6;
constexpr size_t kMaxName = 63;

// The four hexadecimal digits at |text|, -1 when there are not four.
int hexId(const char* text) {
  for (int i = 0; i < 4; i++) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return -1;
  }
  char digits[5] = {text[0], text[1], text[2], text[3], 0};
  return int(strtol(digits, nullptr, 16));
}

void takeName(const char* line, char* dest, size_t size) {
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) len--;
  size_t start = kNameOffset;
  // The list separates id and name by two blanks on product lines as well.
  while (start < len && line[start] == ' ') start++;
  size_t n = start < len ? len - start : 0;
  if (n > kMaxName) n = kMaxName;
  if (n >= size) n = size - 1;
  memcpy(dest, line + start, n);
  dest[n] = '\0';
}

}  // namespace

int fillNamesFromUsbIds(const char* path, uint16_t vendorId, uint16_t productId, char* vendorName,
                        size_t vendorSize, char* productName, size_t productSize) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return 0;
  char line[512];
  bool inVendor = false;
  bool wantVendor = vendorName[0] == '\0', wantProduct = productName[0] == '\0';
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    if (line[0] != '\t') {
      if (inVendor) break;  // the next vendor: no product line for this one
      if (strlen(line) >= 4 && hexId(line) == vendorId) {
        inVendor = true;
        if (wantVendor) takeName(line, vendorName, vendorSize);
        if (!wantProduct) break;
      }
      continue;
    }
    if (!inVendor || line[1] == '\t' || strlen(line) < 5) continue;
    if (hexId(line + 1) == productId) {
      if (wantProduct) takeName(line, productName, productSize);
      break;
    }
  }
  fclose(f);
  return 1;
}

}  // namespace zeq
