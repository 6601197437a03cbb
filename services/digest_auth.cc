#include "services/digest_auth.h"

#include <stdio.h>
#include <string.h>

#include "core/ascii_case.h"
#include "core/hex_byte.h"

namespace zeq {
namespace {

const EVP_MD* mdOf(int algorithm) {
  switch (algorithm) {
    case DIGEST_SHA256:
      return EVP_sha256();
    case DIGEST_SHA512:
      return EVP_sha512();
    default:
      return EVP_md5();
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

DigestContext::DigestContext(int algorithm) : algorithm_(algorithm), context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr) EVP_DigestInit_ex(context_, mdOf(algorithm_), nullptr);
}

DigestContext::~DigestContext() { EVP_MD_CTX_free(context_); }

void DigestContext::update(std::string_view text) {
  if (context_ != nullptr) EVP_DigestUpdate(context_, text.data(), text.size());
}

std::string DigestContext::hexFinal() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest, &length) != 1) return std::string();
  EVP_DigestInit_ex(context_, mdOf(algorithm_), nullptr);
  return hexText(digest, length);
}

std::string hexDigest(int algorithm, std::string_view text) {
  DigestContext context(algorithm);
  context.update(text);
  return context.hexFinal();
}

std::string_view digestParam(std::string_view challenge, std::string_view name) {
  size_t at = 0;
  while (at < challenge.size()) {
    // Skip to the start of the next parameter.
    while (at < challenge.size() && (challenge[at] == ' ' || challenge[at] == '\t' || challenge[at] == ',')) {
      at++;
    }
    size_t start = at;
    size_t equals = challenge.find('=', start);
    if (equals == std::string_view::npos) return {};
    size_t end = equals + 1;
    if (end < challenge.size() && challenge[end] == '"') {
      size_t close = end + 1;
      while (close < challenge.size() && challenge[close] != '"') {
        if (challenge[close] == '\\' && close + 1 < challenge.size()) close++;
        close++;
      }
      if (close >= challenge.size()) return {};  // no closing quote: nothing to trust
      end = close + 1;
    } else {
      size_t comma = challenge.find(',', end);
      end = comma == std::string_view::npos ? challenge.size() : comma;
    }
    std::string_view span = trim(challenge.substr(start, end - start));
    if (span.size() >= name.size() && sameNoCase(span.substr(0, name.size()), name)) return span;
    at = end;
  }
  return {};
}

std::string_view digestValue(std::string_view span) {
  size_t equals = span.find('=');
  if (equals == std::string_view::npos) return {};
  std::string_view value = trim(span.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

int digestAlgorithmOf(std::string_view challenge) {
  std::string_view span = digestParam(challenge, "algorithm=");
  if (span.empty()) return DIGEST_MD5;
  std::string_view token = digestValue(span);
  if (sameNoCase(token, "MD5")) return DIGEST_MD5;
  if (sameNoCase(token, "MD5-sess")) return DIGEST_MD5_SESS;
  if (sameNoCase(token, "SHA-256")) return DIGEST_SHA256;
  if (sameNoCase(token, "SHA-512")) return DIGEST_SHA512;
  return -1;
}

DigestResult appendDigestAuthorization(std::string_view challenge, const DigestRequest& r,
                                       std::string* out, int* algorithmOut) {
  const int algorithm = digestAlgorithmOf(challenge);
  if (algorithm < 0) return DigestResult::kUnknownAlgorithm;
  std::string_view realmSpan = digestParam(challenge, "realm=");
  std::string_view nonceSpan = digestParam(challenge, "nonce=");
  std::string_view qopSpan = digestParam(challenge, "qop=");
  std::string_view opaqueSpan = digestParam(challenge, "opaque=");
  std::string_view algorithmSpan = digestParam(challenge, "algorithm=");
  if (nonceSpan.empty()) return DigestResult::kNoNonce;
  std::string_view realm = digestValue(realmSpan);
  std::string_view nonce = digestValue(nonceSpan);

  bool withQop = false;
  if (!qopSpan.empty()) {
    std::string_view list = digestValue(qopSpan);
    while (!list.empty() && !withQop) {
      size_t comma = list.find(',');
      std::string_view token = trim(list.substr(0, comma));
      if (sameNoCase(token, "auth")) withQop = true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    if (!withQop) return DigestResult::kNoUsableQop;
  }

  DigestContext h(algorithm);
  h.update(r.user);
  h.update(":");
  h.update(realm);
  h.update(":");
  h.update(r.password);
  std::string ha1 = h.hexFinal();
  if (algorithm == DIGEST_MD5_SESS) {
    h.update(ha1);
    h.update(":");
    h.update(nonce);
    h.update(":");
    h.update(r.cnonce);
    ha1 = h.hexFinal();
  }
  h.update(r.method);
  h.update(":");
  h.update(r.uri);
  std::string ha2 = h.hexFinal();

  char nc[9];
  snprintf(nc, sizeof nc, "%08x", r.nc);
  h.update(ha1);
  h.update(":");
  h.update(nonce);
  h.update(":");
  if (withQop) {
    h.update(nc);
    h.update(":");
    h.update(r.cnonce);
    h.update(":auth:");
  }
  h.update(ha2);
  std::string response = h.hexFinal();

  out->append("Upgrade-Insecure-Requests: 1\r\nAuthorization: Digest username=\"");
  out->append(r.user);
  out->append("\"");
  if (!realmSpan.empty()) out->append(", ").append(realmSpan);
  out->append(", ").append(nonceSpan);
  out->append(", uri=\"").append(r.uri).append("\", response=\"").append(response).append("\"");
  if (withQop) out->append(", qop=auth, nc=").append(nc).append(", cnonce=\"").append(r.cnonce).append("\"");
  if (!opaqueSpan.empty()) out->append(", ").append(opaqueSpan);
  if (!algorithmSpan.empty()) out->append(", ").append(algorithmSpan);
  out->append("\r\n");
  if (algorithmOut != nullptr) *algorithmOut = algorithm;
  return DigestResult::kOk;
}

std::string digestCnonce(const char (&defaultName)[128], uint64_t ticks) {
  char count[24];
  snprintf(count, sizeof count, "%08llx", static_cast<unsigned long long>(ticks));
  DigestContext h(DIGEST_MD5);
  h.update(std::string_view(defaultName, sizeof defaultName));
  h.update(std::string_view(count, 8));
  return h.hexFinal();
}

}  // namespace zeq
