#include "core/cert_parse.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/paths.h"
#include "core/small_files.h"

namespace zeq {
namespace {

// Name entries in slot order (slots 0..6), then the e-mail address (10).
struct NameField {
  int slot;
  int nid;
};
constexpr NameField kNameFields[] = {
    {CS_CN, NID_commonName},        {CS_ON, NID_organizationName},  {CS_OU, NID_organizationalUnitName},
    {CS_LN, NID_localityName},      {CS_SN, NID_stateOrProvinceName}, {CS_CTRY, NID_countryName},
    {CS_DC, NID_domainComponent},   {CS_MAIL, NID_pkcs9_emailAddress},
};

// Entries are read one by one as UTF-8: a one-line name text would cut long
// names and mangle values holding '/' or non-ASCII characters.
void storeName(CertInfo* info, const X509_NAME* name, bool issuer) {
  for (const NameField& field : kNameFields) {
    int offset = !issuer ? 0 : field.slot == CS_MAIL ? kIssuerTailOffset : kIssuerOffset;
    info->setAttribute(field.slot, "", 0, offset);
    if (name == nullptr) continue;
    bool first = true;
    for (int i = X509_NAME_get_index_by_NID(name, field.nid, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(name, field.nid, i)) {
      unsigned char* utf8 = nullptr;
      int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
      if (n >= 0) info->setAttribute(field.slot, reinterpret_cast<char*>(utf8), n, offset, nullptr, !first);
      OPENSSL_free(utf8);
      first = false;
      if (field.slot != CS_DC) break;  // only domain components repeat
    }
  }
}

void storeAltNames(CertInfo* info, GENERAL_NAMES* names) {
  info->setAttribute(CS_SAN, "", 0);
  bool first = true;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); i++) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = gn->d.dNSName;
      const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns));
      int length = ASN1_STRING_length(dns);
      if (int(strnlen(text, size_t(length))) != length) continue;  // embedded NUL: not shown
      info->setAttribute(CS_SAN, text, length, 0, first ? "DNS:" : " DNS:", !first);
      first = false;
    } else if (gn->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = "";
      int length = ASN1_STRING_length(ip);
      if (length != 4 && length != 16) continue;
      inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text);
      info->setAttribute(CS_SAN, text, -1, 0, first ? "IP:" : " IP:", !first);
      first = false;
    }
  }
}

void storeHex(CertInfo* info, int slot, const ASN1_STRING* value) {
  if (value == nullptr || ASN1_STRING_length(value) <= 0) {
    info->setAttribute(slot, "", 0);
    return;
  }
  info->setHexAttribut(slot, false, ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
}

void storeDate(CertInfo* info, const ASN1_TIME* time, int yearSlot) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  if (time == nullptr || !ASN1_TIME_to_tm(time, &tm)) return;
  char text[16];
  snprintf(text, sizeof text, "%04d", tm.tm_year + 1900);
  info->setAttribute(yearSlot, text);
  snprintf(text, sizeof text, "%02d", tm.tm_mon + 1);
  info->setAttribute(yearSlot + 1, text);
  snprintf(text, sizeof text, "%02d", tm.tm_mday);
  info->setAttribute(yearSlot + 2, text);
}

void storeDigest(CertInfo* info, int slot, const X509* cert, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(cert, md, digest, &length)) return;
  std::string text;
  char pair[4];
  for (unsigned int i = 0; i < length; i++) {
    snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
    text += pair;
  }
  info->setAttribute(slot, text.c_str());
}

std::string kindPath(int kind) {
  if (kind == CERT_CA) return boardPath(caCertFileName(certSubjectHash.load()));
  return certFilePath(kind);
}

}  // namespace

int parseCertificate(int kindAndIndex, const char* boardFile, int fd) {
  int kind = kindAndIndex & 0xff;
  int index = kindAndIndex >> 8;
  if (index < 1) index = 1;
  std::string path = boardFile ? std::string(boardFile) : kindPath(kind);
  BIO* in = fd >= 0 ? BIO_new_fd(fd, BIO_NOCLOSE) : BIO_new_file(path.c_str(), "r");
  if (in == nullptr) return 0;

  X509_REQ* request = nullptr;
  X509* cert = nullptr;
  if (kind == CERT_REQUEST) {
    request = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
  } else {
    for (int i = 0; i < index; i++) {
      X509_free(cert);
      cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
      if (cert == nullptr) break;
    }
  }
  BIO_free(in);
  if (request == nullptr && cert == nullptr) return 0;

  {
    cert::Hold hold;
    CertInfo* info = CertInfo::instance();
    info->clearAttributes();
    const EVP_PKEY* key;
    GENERAL_NAMES* altNames;
    if (request != nullptr) {
      storeName(info, X509_REQ_get_subject_name(request), false);
      storeName(info, nullptr, true);
      key = X509_REQ_get0_pubkey(request);
      STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
      altNames = static_cast<GENERAL_NAMES*>(X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr));
      sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
      info->setAttribute(CS_SER, "", 0);
      info->setAttribute(CS_KID, "", 0);
    } else {
      storeName(info, X509_get_subject_name(cert), false);
      storeName(info, X509_get_issuer_name(cert), true);
      certSubjectHash = X509_subject_name_hash(cert);
      certIssuerHash = X509_issuer_name_hash(cert);
      key = X509_get0_pubkey(cert);
      altNames = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
      storeHex(info, CS_SER, X509_get0_serialNumber(cert));
      storeHex(info, CS_KID, X509_get0_subject_key_id(cert));
      storeHex(info, CS_I_KID, X509_get0_authority_key_id(cert));
      storeDate(info, X509_get0_notBefore(cert), CS_SYEAR);
      storeDate(info, X509_get0_notAfter(cert), CS_EYEAR);
      storeDigest(info, CS_SHA1, cert, EVP_sha1());
      storeDigest(info, CS_SHA2, cert, EVP_sha256());
    }
    storeAltNames(info, altNames);
    GENERAL_NAMES_free(altNames);
    // The key's own size: bytes × 8 would be wrong for every key but RSA.
    info->setKeyBits(key ? EVP_PKEY_get_bits(key) : 8);
    certKind = kind;
  }

  X509_REQ_free(request);
  X509_free(cert);
  return 1;
}

int loadCertificate(int kind) {
  std::string path = kindPath(kind);
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
  if (f != nullptr) fclose(f);
  CertInfo::discard();
  if (kind == CERT_OWN_KEY || kind == CERT_IMPORTED_KEY) return f != nullptr ? 1 : 0;
  if (f == nullptr) return 0;
  return parseCertificate(kind);
}

int loadServerKeyAndCert(EVP_PKEY** key, X509** certificate) {
  *key = nullptr;
  *certificate = nullptr;
  int keyKind = CERT_IMPORTED_KEY, certKindUsed = CERT_IMPORTED;
  if (fileSize(certFilePath(CERT_IMPORTED_KEY).c_str()) <= 0 ||
      fileSize(certFilePath(CERT_IMPORTED).c_str()) <= 0) {
    keyKind = CERT_OWN_KEY;
    certKindUsed = CERT_OWN;
  }
  BIO* in = BIO_new_file(certFilePath(keyKind).c_str(), "r");
  if (in != nullptr) {
    *key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
  }
  in = BIO_new_file(certFilePath(certKindUsed).c_str(), "r");
  if (in != nullptr) {
    *certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
  }
  if (*key == nullptr || *certificate == nullptr) {
    EVP_PKEY_free(*key);
    X509_free(*certificate);
    *key = nullptr;
    *certificate = nullptr;
    return 0;
  }
  return 1;
}

int certWebValue(int kind, const char* name, char* dest, size_t size) {
  if (dest == nullptr || size < 32 || name == nullptr) return 0;
  if (strcmp(name, "state") == 0) {
    bool issued;
    // The own and imported certificates count as issued when their key is
    // there; the record stays as parsed for the values that follow.
    if (kind == CERT_OWN) {
      issued = fileSize(certFilePath(CERT_OWN_KEY).c_str()) > 0;
    } else if (kind == CERT_IMPORTED) {
      issued = fileSize(certFilePath(CERT_IMPORTED_KEY).c_str()) > 0;
    } else {
      issued = loadCertificate(kind) != 0;
    }
    return snprintf(dest, size, "%s", issued ? "ISSUED" : "MISSING");
  }
  if (strcmp(name, "text") == 0) {
    if (kind != CERT_REQUEST) return 0;
    CertInfo* info = CertInfo::instance();
    info->loadRequestText();
    snprintf(dest, size, "%s", info->requestText());
    return int(strlen(dest));
  }
  CertInfo* info = CertInfo::existing();
  if (strcmp(name, "bits") == 0) return snprintf(dest, size, "%d", info ? info->keyBits() : 0);
  if (strcmp(name, "start") == 0 || strcmp(name, "end") == 0) {
    int base = name[0] == 's' ? CS_SYEAR : CS_EYEAR;
    int n = snprintf(dest, size, "%s/%s/%s", certAttribute(base), certAttribute(base + 1),
                     certAttribute(base + 2));
    return n < int(size) ? n : 0;
  }
  for (int slot = 0; slot < kCertSlots; slot++) {
    if (strcmp(name, certAttributeNames[slot]) != 0) continue;
    const char* text = certAttribute(slot);
    size_t length = strlen(text);
    if (length >= size) {
      dest[0] = '\0';
      return 0;
    }
    memcpy(dest, text, length + 1);
    return int(length);
  }
  return snprintf(dest, size, "%s", "-- internal error --");
}

}  // namespace zeq
