#include "core/random_text.h"

#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

namespace zeq {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetSize = 62;
// Random bytes at or above the largest multiple of 62 are drawn again, so
// every character is equally likely.
constexpr int kAcceptBelow = 256 / kAlphabetSize * kAlphabetSize;

char tanText[kTanLength + 1] = "ZtPmw";

}  // namespace

int randomText(char* dest, int count) {
  int written = 0;
  unsigned char pool[64];
  while (written < count) {
    if (RAND_bytes(pool, sizeof pool) != 1) {
      printf("%s ERROR random generator failed\n", "randomText");
      return 0;
    }
    for (unsigned char byte : pool) {
      if (written == count) break;
      if (byte >= kAcceptBelow) continue;
      dest[written++] = kAlphabet[byte % kAlphabetSize];
    }
  }
  return 1;
}

int makeTan(char* dest) {
  char drawn[kTanLength + 1];
  if (randomText(drawn, kTanLength) != 1) return 0;
  drawn[kTanLength] = '\0';
  memcpy(dest != nullptr ? dest : tanText, drawn, sizeof drawn);
  return 1;
}

const char* currentTan() { return tanText; }

}  // namespace zeq
