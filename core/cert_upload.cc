#include "core/cert_upload.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "core/paths.h"

namespace zeq {
namespace {

bool isKeyKind(int kind) { return kind == CERT_OWN_KEY || kind == CERT_IMPORTED_KEY || kind == CERT_REQUEST_KEY; }

int readsAsKey(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (in == nullptr) return 0;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  EVP_PKEY_free(key);
  return key != nullptr ? 1 : 0;
}

// Copies |fd| from its start into |path|, created with mode 0644 under
// |mask| (certificates and keys are data: no execute bit). 1 when every
// byte was written.
int copyUpload(int fd, const std::string& path, int mask) {
  if (lseek(fd, 0, SEEK_SET) != 0) return 0;
  mode_t old = umask(mode_t(mask));
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  umask(old);
  if (out < 0) return 0;
  char piece[256];
  int ok = 1;
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n == 0) break;
    if (n < 0 || write(out, piece, size_t(n)) != n) {
      perror("CertRdWrite");
      ok = 0;
      break;
    }
  }
  if (close(out) != 0) ok = 0;
  return ok;
}

}  // namespace

namespace cert {

int CertRdWrite(CertInfo* instance, int kind, int fd) {
  (void)instance;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > kCertUploadLimit) return 0;
  if (kind < 0 || kind > CERT_CA || kind == CERT_TEMP) return 0;
  std::string temp = certFilePath(CERT_TEMP);
  unlink(temp.c_str());
  if (!copyUpload(fd, temp, certCreationMask(kind))) {
    unlink(temp.c_str());
    return 0;
  }
  // Read back as what the kind holds before anything is replaced.
  std::string target;
  int parsed;
  if (isKeyKind(kind)) {
    parsed = readsAsKey(temp);
  } else {
    CertInfo::discard();
    parsed = parseCertificate(kind, temp.c_str());
  }
  if (!parsed) {
    unlink(temp.c_str());
    return 0;
  }
  target = kind == CERT_CA ? caCertFileName(certSubjectHash.load()) : certFileName(kind);
  if (!replaceCertFile(temp, target.c_str())) return 0;
  backupCertToSdCard(target.c_str());
  certFilesChanged();
  if (kind == CERT_CA || isKeyKind(kind)) return 1;
  CertInfo::discard();
  return parseCertificate(kind);
}

}  // namespace cert
}  // namespace zeq
