#include "web/session_cookie.h"

#include <ctype.h>
#include <string.h>

#include "web/session_table.h"

namespace zeq {

bool findSessionCookie(const char* header, char* key) {
  if (header == nullptr) return false;
  static const char kName[] = "SessKey=";
  const size_t nameLength = sizeof kName - 1;
  const char* at = header;
  for (;;) {
    while (*at == ' ' || *at == '\t') at++;
    if (strncmp(at, kName, nameLength) == 0) {
      const char* value = at + nameLength;
      int n = 0;
      while (n < kSessionKeyLength && isalnum(static_cast<unsigned char>(value[n]))) n++;
      const char after = value[n];
      if (n == kSessionKeyLength && (after == '\0' || after == ';' || after == ' ' || after == '\t')) {
        memcpy(key, value, kSessionKeyLength);
        key[kSessionKeyLength] = '\0';
        return true;
      }
    }
    const char* next = strchr(at, ';');
    if (next == nullptr) return false;
    at = next + 1;
  }
}

}  // namespace zeq
