// TLS contexts built from the current settings: every session gets a
// context of its own with the minimum protocol version of `sslmethod`, the
// cipher list of `security` and the key pair from "/etc/certs", so a changed
// setting or a new certificate applies to the next connection. The
// library's start and stop are tls_startup.h's.
#ifndef ZEQ_CORE_TLS_CONTEXT_H_
#define ZEQ_CORE_TLS_CONTEXT_H_

#include <string>

#include <openssl/ssl.h>

namespace zeq {

// Key and certificate files of the pairs: 0 the device's own, 1 the
// imported, 2 the request's key with the certificate issued for it.
struct CertPairFiles {
  const char* key;
  const char* certificate;
};
extern const CertPairFiles certPairTable[3];

// The cipher list for |security| and the `sslmethod` keyword. Lists that
// allow TLS 1.0 and 1.1 lower the library's security level, which would
// refuse those versions otherwise.
std::string tlsCipherList(int security, const std::string& sslmethod);
// The minimum protocol version of a `sslmethod` keyword; 0 = the library's.
int tlsMinimumVersion(const std::string& sslmethod);

// Loads pair |row| into |ctx|: 1 when both files exist, load and match.
int loadCertificatePair(SSL_CTX* ctx, int row);
// 1 when the key and certificate of |row| load and belong together.
int checkCertificatePair(int row);

// A session with a context of its own (freed with it), as server or as
// client; null when the context cannot be made or no key pair loads.
SSL* newTlsSession(bool server);

}  // namespace zeq

#endif  // ZEQ_CORE_TLS_CONTEXT_H_
