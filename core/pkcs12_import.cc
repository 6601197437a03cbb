#include "core/pkcs12_import.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include "core/cert_files.h"

namespace zeq {
namespace {

// Files exported with the older algorithms (RC2, 3DES) need the "legacy"
// provider, which the current `security` may not have loaded: it is held
// for the duration of the import.
class LegacyForImport {
 public:
  LegacyForImport() : provider_(OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) {}
  ~LegacyForImport() {
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
  }

 private:
  OSSL_PROVIDER* provider_;
};

}  // namespace

int importPkcs12(int fd, const char* password) {
  if (lseek(fd, 0, SEEK_SET) != 0) {
    printf("Error illegal file:%d\n", fd);
    if (fd >= 0) close(fd);
    return 0;
  }
  BIO* in = BIO_new_fd(fd, BIO_CLOSE);
  if (in == nullptr) {
    printf("Error open file:%d %m\n", fd);
    close(fd);
    return 0;
  }
  LegacyForImport legacy;
  PKCS12* p12 = d2i_PKCS12_bio(in, nullptr);
  BIO_free(in);
  if (p12 == nullptr) {
    printf("Error reading PKCS#12 file\n");
    ERR_print_errors_fp(stdout);
    return 0;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  int parsed = PKCS12_parse(p12, password ? password : "", &key, &cert, &chain);
  PKCS12_free(p12);
  if (!parsed || key == nullptr || cert == nullptr || X509_check_private_key(cert, key) != 1) {
    printf("Error parsing PKCS#12 file\n");
    ERR_print_errors_fp(stdout);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
    return 0;
  }
  std::string keyTemp = certTempPath(CERT_IMPORTED_KEY);
  std::string certTemp = certTempPath(CERT_IMPORTED);
  int ok = writeCertFileWith(keyTemp, 077, [&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  ok = ok && writeCertFileWith(certTemp, 022, [&](BIO* out) {
         if (!PEM_write_bio_X509(out, cert)) return 0;
         for (int i = sk_X509_num(chain) - 1; i >= 0; i--) {
           if (!PEM_write_bio_X509(out, sk_X509_value(chain, i))) return 0;
         }
         return 1;
       });
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(chain, X509_free);
  if (!ok) {
    unlink(keyTemp.c_str());
    unlink(certTemp.c_str());
    return 0;
  }
  if (!replaceCertPair(CERT_IMPORTED_KEY, CERT_IMPORTED)) return 0;
  backupCertToSdCard(certFileName(CERT_IMPORTED_KEY));
  backupCertToSdCard(certFileName(CERT_IMPORTED));
  certFilesChanged();
  return 1;
}

}  // namespace zeq
