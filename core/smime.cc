#include "core/smime.h"

#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include "core/byte_buffer.h"
#include "core/cert_files.h"
#include "core/cert_parse.h"
#include "core/logger.h"
#include "core/settings.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "smime";

X509* readRecipient() {
  BIO* in = BIO_new_file(certFilePath(CERT_MIME).c_str(), "r");
  if (in == nullptr) return nullptr;
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return cert;
}

PKCS7* protect(BIO* body, int* flags) {
  if (settings().isTrue("smtp_encrypt")) {
    X509* recipient = readRecipient();
    if (recipient == nullptr) return nullptr;
    STACK_OF(X509)* recipients = sk_X509_new_null();
    PKCS7* p7 = nullptr;
    *flags = PKCS7_TEXT | PKCS7_CRLFEOL;
    if (recipients != nullptr && sk_X509_push(recipients, recipient)) {
      p7 = PKCS7_encrypt(recipients, body, EVP_des_ede3_cbc(), *flags);
      recipient = nullptr;  // now in the stack
    }
    X509_free(recipient);
    sk_X509_pop_free(recipients, X509_free);
    return p7;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  if (!loadServerKeyAndCert(&key, &cert)) return nullptr;
  *flags = PKCS7_TEXT | PKCS7_CRLFEOL | PKCS7_DETACHED;
  if (!settings().isTrue("smtp_attpkey")) *flags |= PKCS7_NOCERTS;
  PKCS7* p7 = PKCS7_sign(cert, key, nullptr, body, *flags);
  EVP_PKEY_free(key);
  X509_free(cert);
  return p7;
}

}  // namespace

int smimeProcess(const char* inPath, const ByteBuffer* inBuffer, ByteBuffer* outBuffer, const char* outPath) {
  if (outPath == nullptr && outBuffer == nullptr) return 0;
  BIO* body = nullptr;
  if (inPath != nullptr) {
    body = BIO_new_file(inPath, "r");
  } else if (inBuffer != nullptr && inBuffer->cursor != nullptr) {
    body = BIO_new_mem_buf(inBuffer->cursor, inBuffer->length);
  }
  if (body == nullptr) return 0;
  BIO* out = outPath != nullptr ? BIO_new_file(outPath, "w") : BIO_new(BIO_s_mem());
  int flags = 0;
  PKCS7* p7 = out != nullptr ? protect(body, &flags) : nullptr;
  int ok = p7 != nullptr && BIO_reset(body) >= 0 && SMIME_write_PKCS7(out, p7, body, flags) == 1;
  if (ok && outPath == nullptr) {
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    if (size > kSmimeLimit) {
      MLOG(ERR, kUnit, "S/MIME: the message of %ld bytes is too long.", size);
      ok = 0;
    } else if (outBuffer->data == nullptr && !outBuffer->createMalloc(int(size))) {
      ok = 0;
    } else if (size > outBuffer->capacity - (outBuffer->cursor - outBuffer->data)) {
      MLOG(ERR, kUnit, "S/MIME: the message of %ld bytes does not fit its buffer.", size);
      ok = 0;
    } else {
      memcpy(outBuffer->cursor, data, size_t(size));
      outBuffer->length = int(size);
    }
  }
  if (!ok) ERR_print_errors_fp(stdout);
  PKCS7_free(p7);
  BIO_free(body);
  BIO_free(out);
  return ok;
}

}  // namespace zeq
