// Reading certificate material into CertInfo and out to the pages: the
// parse of a certificate (the n-th of a chain file) or request, the key
// pair the device presents, and the template values of the certificate
// pages.
#ifndef ZEQ_CORE_CERT_PARSE_H_
#define ZEQ_CORE_CERT_PARSE_H_

#include <stddef.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zeq {

// Parses the certificate of |kindAndIndex| (kind + 256 × n: the n-th
// certificate of the file, n 0 and 1 both the first) or the request (kind
// 6) into CertInfo, from |boardFile| (null: the kind's file) or, when
// |fd| >= 0, from that descriptor (left open). Under cert::mtx. 1 on
// success; the kind becomes certKind.
int parseCertificate(int kindAndIndex, const char* boardFile = nullptr, int fd = -1);

// Reads the kind's file and discards CertInfo; for the key kinds 0 and 1
// only whether the file could be read, otherwise the parse of the file.
int loadCertificate(int kind);

// The pair the device presents: the imported one (kinds 1 and 4) when both
// files are non-empty, else its own (0 and 3). 0 when no complete pair
// exists or reading fails (nothing returned then).
int loadServerKeyAndCert(EVP_PKEY** key, X509** certificate);

// The template value |name| of the certificate page for |kind| into |dest|:
// "state" ("ISSUED"/"MISSING"), "text" (the request, kind 6), "bits",
// "start", "end" and the attribute names. The text length; 0 when |size| is
// below 32 or the value does not fit.
int certWebValue(int kind, const char* name, char* dest, size_t size);

}  // namespace zeq

#endif  // ZEQ_CORE_CERT_PARSE_H_
