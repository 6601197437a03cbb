// HTTP Digest authentication of the WebDAV client: the digests it can
// compute (MD5, MD5-sess, SHA-256, SHA-512), the reading of a server's
// challenge and the Authorization line built from it.
//
// A challenge is read by whole tokens: the algorithm with or without quotes
// and in any case, the qop list offered by the server (of which "auth" is
// taken). What this side cannot answer (another algorithm, a qop list
// without "auth") gives no Authorization line, so the request is not sent
// with a response the server would refuse anyway.
#ifndef ZEQ_SERVICES_DIGEST_AUTH_H_
#define ZEQ_SERVICES_DIGEST_AUTH_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace zeq {

enum DigestAlgorithm : int {
  DIGEST_MD5 = 0,
  DIGEST_MD5_SESS = 1,
  DIGEST_SHA256 = 2,
  DIGEST_SHA512 = 3,
};

// One running digest of |algorithm|; MD5-sess digests with MD5.
class DigestContext {
 public:
  explicit DigestContext(int algorithm);
  ~DigestContext();
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  void update(std::string_view text);
  // Ends the digest and writes it as lower-case hexadecimal (32, 32, 64 or
  // 128 characters); the context starts over.
  std::string hexFinal();

 private:
  int algorithm_;
  EVP_MD_CTX* context_;
};

// The digest of |text| as hexadecimal.
std::string hexDigest(int algorithm, std::string_view text);

// The whole span of |name| ("realm=") in |challenge|: from the name to the
// end of its value, a quoted value with its closing quote, a bare one up to
// the next "," or the end. Empty when the challenge lacks it. Names are
// matched at the start of a parameter only ("nonce=" is not "cnonce=").
std::string_view digestParam(std::string_view challenge, std::string_view name);
// The value of a span without name and quotes.
std::string_view digestValue(std::string_view span);

// The algorithm named by a challenge: its code, DIGEST_MD5 when it names
// none, -1 for one this side does not know.
int digestAlgorithmOf(std::string_view challenge);

// What the Authorization line is built from.
struct DigestRequest {
  std::string_view user;
  std::string_view password;
  std::string_view method;
  std::string_view uri;
  std::string_view cnonce;  // 32 hexadecimal characters
  uint32_t nc = 1;
};

enum class DigestResult { kOk, kUnknownAlgorithm, kNoUsableQop, kNoNonce };

// Appends "Authorization: Digest ...\r\n" (after the line
// "Upgrade-Insecure-Requests: 1") for |request| answering |challenge| to
// |out|; |algorithm| receives the algorithm used.
DigestResult appendDigestAuthorization(std::string_view challenge, const DigestRequest& request,
                                       std::string* out, int* algorithm);

// The client's cnonce: MD5 over the whole 128-byte default-name field and
// the first 8 characters of the tick count written as "%08llx".
std::string digestCnonce(const char (&defaultName)[128], uint64_t ticks);

}  // namespace zeq

#endif  // ZEQ_SERVICES_DIGEST_AUTH_H_
