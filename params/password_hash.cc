// Password hashes of PF_HASHED texts, built on the traditional DES crypt of
// the TLS library (DES_fcrypt: reentrant, result in the caller's buffer).
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/des.h>
#include <string.h>

#include "params/param_string.h"

namespace zeq {

namespace {

constexpr char kSalt[] = "qv";
constexpr int kChunk = 8;
constexpr int kChunkHash = 11;  // crypt characters after the salt

// The 11 characters of the crypt of one chunk of at most 8 characters.
bool cryptChunk(const char* chunk, int length, char out[kChunkHash]) {
  char key[kChunk + 1] = {};
  memcpy(key, chunk, static_cast<size_t>(length));
  char result[14] = {};
  if (DES_fcrypt(key, kSalt, result) == nullptr) return false;
  if (strlen(result) != 13) return false;
  memcpy(out, result + 2, kChunkHash);
  return true;
}

}  // namespace

int passwordHashLength(int textLength) {
  if (textLength <= 0) return 0;
  return ((textLength - 1) / kChunk) * kChunkHash + 13;
}

bool hashPassword(const char* text, int length, char* out) {
  if (text == nullptr || out == nullptr || length < 0 || length > kMaxHashedLength) return false;
  memcpy(out, kSalt, 2);
  char* p = out + 2;
  // An empty text hashes as one empty chunk, which keeps the 13-character
  // form of the shortest hash.
  int offset = 0;
  do {
    int n = length - offset < kChunk ? length - offset : kChunk;
    if (!cryptChunk(text + offset, n, p)) return false;
    p += kChunkHash;
    offset += kChunk;
  } while (offset < length);
  *p = '\0';
  return true;
}

std::string newPasswordHash(const char* text, int length) {
  if (text == nullptr || length <= 0) return std::string();
  std::string hash(static_cast<size_t>(passwordHashLength(length)) + 1, '\0');
  if (!hashPassword(text, length, hash.data())) return std::string();
  hash.resize(static_cast<size_t>(passwordHashLength(length)));
  return hash;
}

bool checkPasswordHash(const char* text, int length, const char* stored) {
  if (text == nullptr) return false;
  if (length < 0) length = static_cast<int>(strlen(text));
  if (stored == nullptr || *stored == '\0') return length == 0;
  if (length == 0) return false;
  size_t storedLength = strlen(stored);
  if (storedLength != static_cast<size_t>(passwordHashLength(length))) return false;
  if (memcmp(stored, kSalt, 2) != 0) return false;
  const char* expect = stored + 2;
  for (int offset = 0; offset < length; offset += kChunk) {
    int n = length - offset < kChunk ? length - offset : kChunk;
    char chunk[kChunkHash];
    if (!cryptChunk(text + offset, n, chunk)) return false;
    if (memcmp(chunk, expect, kChunkHash) != 0) return false;
    expect += kChunkHash;
  }
  return *expect == '\0';
}

}  // namespace zeq
