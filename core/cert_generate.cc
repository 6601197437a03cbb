#include "core/cert_generate.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "core/device_info.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/ticks.h"

namespace zeq {
namespace {

class CertGeneratorTask : public Task {
 public:
  explicit CertGeneratorTask(CertInfo* info) : Task("CertGenerator"), info_(info) {}
  void run() override {
    int kind = certKind.load() == CERT_REQUEST ? CERT_REQUEST : CERT_OWN;
    if (generateCertificate(info_)) parseCertificate(kind);
  }

 private:
  CertInfo* info_;
};

uint64_t appendBcd4(uint64_t value, uint32_t n) {
  n %= 10000;
  return value * 65536 + (n / 1000) * 4096 + (n / 100 % 10) * 256 + (n / 10 % 10) * 16 + n % 10;
}

// Mixes the tick count into the random generator.
void tickSeed() {
  uint32_t ticks = uint32_t(nowTicks());
  unsigned char seed[20];
  for (size_t i = 0; i < sizeof seed; i += 4) memcpy(seed + i, &ticks, 4);
  RAND_add(seed, sizeof seed, 20.0);
}

int addEntry(X509_NAME* name, int nid, const char* text) {
  // The library refuses empty entries: an empty field is left out.
  if (text == nullptr || *text == '\0') return 1;
  return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(text), -1, -1, 0);
}

int buildSubject(const CertInfo* info, X509_NAME* name) {
  int ok = addEntry(name, NID_countryName, info->attribute(CS_CTRY)) &&
           addEntry(name, NID_stateOrProvinceName, info->attribute(CS_SN)) &&
           addEntry(name, NID_localityName, info->attribute(CS_LN)) &&
           addEntry(name, NID_organizationName, info->attribute(CS_ON)) &&
           addEntry(name, NID_organizationalUnitName, info->attribute(CS_OU)) &&
           addEntry(name, NID_commonName, info->attribute(CS_CN));
  std::string dc = info->attribute(CS_DC);
  size_t start = 0;
  while (ok && start <= dc.size()) {
    size_t end = dc.find('/', start);
    if (end == std::string::npos) end = dc.size();
    ok = addEntry(name, NID_domainComponent, dc.substr(start, end - start).c_str());
    start = end + 1;
  }
  return ok && addEntry(name, NID_pkcs9_emailAddress, info->attribute(CS_MAIL));
}

int pushExtension(STACK_OF(X509_EXTENSION)* list, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
  if (ext == nullptr) return 0;
  if (!sk_X509_EXTENSION_push(list, ext)) {
    X509_EXTENSION_free(ext);
    return 0;
  }
  return 1;
}

// notBefore/notAfter at midnight of the date slots from |yearSlot| on. The
// library picks GeneralizedTime from 2050 on, which a 2-digit year cannot
// express.
int validityTime(const CertInfo* info, int yearSlot, ASN1_TIME* time) {
  char text[32];
  snprintf(text, sizeof text, "%04d%02d%02d000000Z", atoi(info->attribute(yearSlot)),
           atoi(info->attribute(yearSlot + 1)), atoi(info->attribute(yearSlot + 2)));
  return ASN1_TIME_set_string_X509(time, text);
}

// The serial of the current own certificate, or null.
BIGNUM* currentSerial() {
  BIO* in = BIO_new_file(certFilePath(CERT_OWN).c_str(), "r");
  if (in == nullptr) return nullptr;
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIGNUM* bn = cert ? ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr) : nullptr;
  X509_free(cert);
  return bn;
}

// The product's digits below 32 bits of generation time: a regenerated
// certificate never repeats the issuer and serial of the one it replaces.
int setSerial(X509* cert) {
  DeviceIdentity id = deviceIdentity();
  uint64_t digits = certSerialDigits(id.productId, id.year, id.month, id.serial);
  BIGNUM* serial = BN_new();
  BIGNUM* low = BN_new();
  BIGNUM* previous = currentSerial();
  int ok = serial && low && BN_set_word(serial, uint32_t(time(nullptr))) && BN_lshift(serial, serial, 56) &&
           BN_set_word(low, digits) && BN_add(serial, serial, low);
  if (ok && previous != nullptr && BN_cmp(previous, serial) == 0) {
    ok = BN_set_word(low, 1) && BN_lshift(low, low, 56) && BN_add(serial, serial, low);
  }
  ok = ok && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  BN_free(low);
  BN_free(previous);
  return ok;
}

int addCertExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return 0;
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok;
}

X509* selfSign(const CertInfo* info, X509_REQ* request, EVP_PKEY* key) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  int ok = X509_set_version(cert, X509_VERSION_3) && setSerial(cert) &&
           X509_set_subject_name(cert, X509_REQ_get_subject_name(request)) &&
           X509_set_issuer_name(cert, X509_REQ_get_subject_name(request)) &&
           validityTime(info, CS_SYEAR, X509_getm_notBefore(cert)) &&
           validityTime(info, CS_EYEAR, X509_getm_notAfter(cert)) && X509_set_pubkey(cert, key);
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
  for (int i = 0; ok && i < sk_X509_EXTENSION_num(extensions); i++) {
    ok = X509_add_ext(cert, sk_X509_EXTENSION_value(extensions, i), -1);
  }
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ok = ok && addCertExtension(cert, &ctx, NID_subject_key_identifier, "hash") &&
       addCertExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always") &&
       X509_sign(cert, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

X509_REQ* buildRequest(const CertInfo* info, EVP_PKEY* key) {
  X509_REQ* request = X509_REQ_new();
  if (request == nullptr) return nullptr;
  int ok = X509_REQ_set_version(request, X509_REQ_VERSION_1) &&
           buildSubject(info, X509_REQ_get_subject_name(request)) && X509_REQ_set_pubkey(request, key);
  const char* san = info->attribute(CS_SAN);
  if (ok && *san != '\0') {
    STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
    ok = list != nullptr && pushExtension(list, NID_subject_alt_name, san) &&
         pushExtension(list, NID_basic_constraints, "CA:FALSE") &&
         pushExtension(list, NID_ext_key_usage, "serverAuth,clientAuth") &&
         pushExtension(list, NID_key_usage, "digitalSignature, nonRepudiation, keyEncipherment") &&
         X509_REQ_add_extensions(request, list);
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  }
  if (!ok) {
    X509_REQ_free(request);
    return nullptr;
  }
  return request;
}

int generateLocked(CertInfo* info, bool isRequest) {
  tickSeed();
  EVP_PKEY* key = EVP_RSA_gen(unsigned(info->keyBits() > 0 ? info->keyBits() : 4096));
  if (key == nullptr) return 0;
  int keyKind = isRequest ? CERT_REQUEST_KEY : CERT_OWN_KEY;
  int outKind = isRequest ? CERT_REQUEST : CERT_OWN;
  std::string keyTemp = certTempPath(keyKind);
  std::string outTemp = certTempPath(outKind);
  X509_REQ* request = buildRequest(info, key);
  int ok = 0;
  if (request != nullptr) {
    if (isRequest) {
      ok = X509_REQ_sign(request, key, EVP_sha256()) > 0 &&
           writeCertFileWith(outTemp, 022, [&](BIO* out) { return PEM_write_bio_X509_REQ(out, request); });
    } else {
      X509* cert = selfSign(info, request, key);
      ok = cert != nullptr && writeCertFileWith(outTemp, 022, [&](BIO* out) { return PEM_write_bio_X509(out, cert); });
      X509_free(cert);
    }
  }
  ok = ok && writeCertFileWith(keyTemp, 077, [&](BIO* out) {
         return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
       });
  X509_REQ_free(request);
  EVP_PKEY_free(key);
  if (!ok) {
    ERR_print_errors_fp(stdout);
    unlink(keyTemp.c_str());
    unlink(outTemp.c_str());
    return 0;
  }
  // Both files are complete: the pair changes with two renames.
  if (!replaceCertPair(keyKind, outKind)) return 0;
  if (isRequest) {
    deleteCertFile(CERT_ISSUED, nullptr);
    backupCertToSdCard(certFileName(CERT_REQUEST_KEY));
    backupCertToSdCard(certFileName(CERT_REQUEST));
  }
  certFilesChanged();
  return 1;
}

}  // namespace

uint64_t certSerialDigits(uint32_t productId, uint32_t year, uint32_t month, uint32_t serial) {
  uint64_t value = appendBcd4(0, productId);
  value = appendBcd4(value, year);
  value = value * 256 + (month % 100 / 10) * 16 + month % 10;
  return appendBcd4(value, serial);
}

void twoYearsLater(int* year, int* month, int* day) {
  *year += 2;
  if (*month == 2 && *day == 29 && !isValidDate(*year, 2, 29)) *day = 28;
}

int generateCertificate(CertInfo* info) {
  if (info == nullptr) return 0;
  certGenState = CERT_GEN_RUNNING;
  bool isRequest = certKind.load() == CERT_REQUEST;
  int ok;
  {
    cert::Hold hold;
    ok = generateLocked(info, isRequest);
  }
  certGenState = CERT_GEN_DONE;
  return ok;
}

int startCertGenerator() {
  CertInfo* info = CertInfo::existing();
  if (info == nullptr || certGenState.load() != CERT_GEN_VALIDATED) return -1;
  return (new CertGeneratorTask(info))->start(0x8000);
}

bool certGenerationDone() { return certGenState.load() == CERT_GEN_DONE; }

}  // namespace zeq
