#include "core/tls_context.h"

#include <stdio.h>

#include <openssl/err.h>

#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/small_files.h"

namespace zeq {

const CertPairFiles certPairTable[3] = {
    {"/etc/certs/cert_pkey.pem", "/etc/certs/cert_srv.pem"},
    {"/etc/certs/cert_fpkey.pem", "/etc/certs/cert_fsrv.pem"},
    {"/etc/certs/cert_rpriv.pem", "/etc/certs/cert_rcert.pem"},
};

namespace {

constexpr const char kUnit[] = "tls";
constexpr const char kLowerLevel[] = "@SECLEVEL=0";

bool wantsOldVersions(const std::string& sslmethod) { return sslmethod == "tls10" || sslmethod == "tls11"; }

}  // namespace

std::string tlsCipherList(int security, const std::string& sslmethod) {
  std::string list;
  switch (security) {
    case 1:
      // Maximum compatibility: everything the library has, at the lowest level.
      list = std::string("DEFAULT:") + kLowerLevel;
      break;
    case 2:
      list = "MEDIUM:RSA+AES128+SHA";
      break;
    case 3:
      list = "HIGH";
      break;
    default:
      list = "DEFAULT";
      break;
  }
  if (wantsOldVersions(sslmethod) && list.find(kLowerLevel) == std::string::npos) list += std::string(":") + kLowerLevel;
  return list;
}

int tlsMinimumVersion(const std::string& sslmethod) {
  if (sslmethod == "tls10") return TLS1_VERSION;
  if (sslmethod == "tls11") return TLS1_1_VERSION;
  if (sslmethod == "tls12") return TLS1_2_VERSION;
  if (sslmethod == "tls13") return TLS1_3_VERSION;
  return 0;
}

int loadCertificatePair(SSL_CTX* ctx, int row) {
  if (ctx == nullptr || row < 0 || row >= 3) return 0;
  std::string key = boardPath(certPairTable[row].key);
  std::string chain = boardPath(certPairTable[row].certificate);
  if (fileSize(key.c_str()) <= 0 || fileSize(chain.c_str()) <= 0) return 0;
  // The chain first: it replaces whatever an earlier row left, and the key
  // is then checked against this row's certificate.
  if (SSL_CTX_use_certificate_chain_file(ctx, chain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_print_errors_fp(stdout);
    return 0;
  }
  return 1;
}

int checkCertificatePair(int row) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return 0;
  int ok = loadCertificatePair(ctx, row);
  SSL_CTX_free(ctx);
  return ok;
}

SSL* newTlsSession(bool server) {
  Settings& s = settings();
  int security = s.getInt("security", 4);
  std::string sslmethod = s.text("sslmethod");
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    ERR_print_errors_fp(stdout);
    return nullptr;
  }
  int minimum = tlsMinimumVersion(sslmethod);
  if (minimum != 0) SSL_CTX_set_min_proto_version(ctx, minimum);
  std::string list = tlsCipherList(security, sslmethod);
  if (SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) {
    ERR_clear_error();
    std::string fallback = wantsOldVersions(sslmethod) ? std::string("DEFAULT:") + kLowerLevel : "DEFAULT";
    MLOG(ERR, kUnit, "TLS: cipher list \"%s\" refused, using \"%s\".", list.c_str(), fallback.c_str());
    SSL_CTX_set_cipher_list(ctx, fallback.c_str());
  }
  if (!loadCertificatePair(ctx, 1) && !loadCertificatePair(ctx, 0)) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that closes without the close notification ends the stream as
  // a plain close would.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds its own reference
  if (ssl == nullptr) ERR_print_errors_fp(stdout);
  return ssl;
}

}  // namespace zeq
