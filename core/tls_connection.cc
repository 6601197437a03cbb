#include "core/tls_connection.h"

#include <errno.h>
#include <poll.h>

#include <memory>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "core/connection.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "core/task.h"
#include "core/tcp.h"
#include "core/tls_context.h"
#include "core/tls_session.h"

namespace zeq {
namespace {

// Waits up to |ticks| for the socket to become readable (or writable),
// serving the task's messages meanwhile when the caller is a task.
void handshakeWait(int fd, int ticks, bool forWrite) {
  Task* task = currentTask();
  if (task != nullptr && !forWrite) {
    task->wait(ticks, fd);
    return;
  }
  if (task != nullptr) task->pollMessage();
  struct pollfd p = {fd, short(forWrite ? POLLOUT : POLLIN), 0};
  poll(&p, 1, ticks * 10);
}

// A handshake's time limit runs on the monotonic clock, as every wait of a
// connection does, not on the tick counter: a counter that jumps ahead (a
// fast-forwarded simulated board, the switch to the times() fallback) must
// not cut the handshakes in flight, which the peer would see as a reset
// right after its connect.
bool handshakeTimeUp(int limitTicks, uint64_t startMs) { return remainingMs(limitTicks, startMs) == 0; }

// The session's socket never blocks: a peer that stops reading, or sends
// half a record, must not hold the thread beyond the caller's time-out.
// Every wait is a poll of the connection with that time-out.
class OpenSslSession : public TlsSession {
 public:
  OpenSslSession(SSL* ssl, TcpConnection* connection) : ssl_(ssl), connection_(connection) {
    if (connection_ != nullptr && connection_->fd() >= 0 && isBlocking(connection_->fd()) == 1) {
      setNonBlocking(connection_->fd(), 1);
    }
  }
  ~OpenSslSession() override { SSL_free(ssl_); }

  int pending() override { return SSL_pending(ssl_); }

  IoResult read(void* memory, int size, int ticks) override {
    // A record may arrive in pieces: its rest is waited for, but only
    // within the caller's time for the whole read, so that a peer sending
    // a byte now and then cannot stretch it.
    const uint64_t start = monotonicNowMs();
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(ssl_, memory, size);
      if (n > 0) return IoResult::done(n);
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return IoResult::closed();
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        connection_->noteError(ConnectionError::kIoError);
        return IoResult::error();
      }
      const int left = remainingMs(ticks, start);
      if (left == 0) {
        if (ticks > 0) connection_->noteError(ConnectionError::kTimedOut);
        return IoResult::timedOut();
      }
      const int waitTicks = left < 0 ? -1 : (left + 9) / 10;
      const WaitResult wait = error == SSL_ERROR_WANT_READ ? connection_->waitReadable(waitTicks)
                                                           : connection_->waitWritable(waitTicks);
      if (wait != WaitResult::kReady && wait != WaitResult::kTryAgain) return IoResult::timedOut();
    }
  }

  // Bytes the library took from the socket that are not yet a whole
  // record (or decrypted data not yet read).
  bool partialRecord() override { return SSL_has_pending(ssl_) == 1; }

  IoResult write(const void* memory, int size, int ticks) override {
    const uint64_t start = monotonicNowMs();
    for (;;) {
      ERR_clear_error();
      int n = SSL_write(ssl_, memory, size);
      if (n > 0) return IoResult::done(n);
      int error = SSL_get_error(ssl_, n);
      if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
        connection_->noteError(ConnectionError::kIoError);
        return IoResult::error();
      }
      const int left = remainingMs(ticks, start);
      if (left == 0) break;
      const int waitTicks = left < 0 ? -1 : (left + 9) / 10;
      const WaitResult wait = error == SSL_ERROR_WANT_WRITE ? connection_->waitWritable(waitTicks)
                                                            : connection_->waitReadable(waitTicks);
      if (wait != WaitResult::kReady && wait != WaitResult::kTryAgain) break;
    }
    connection_->noteError(ConnectionError::kTimedOut);
    return IoResult::timedOut();
  }

  int cipherDescription(char* dest, int size) override {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    if (cipher == nullptr || dest == nullptr || size <= 0) return 0;
    return SSL_CIPHER_description(cipher, dest, size) != nullptr ? 1 : 0;
  }

  std::vector<TlsCipherName> offeredCiphers() override {
    std::vector<TlsCipherName> names;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl_);
    const int count = ciphers != nullptr ? sk_SSL_CIPHER_num(ciphers) : 0;
    for (int i = 0; i < count; i++) {
      const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
      names.push_back({SSL_CIPHER_get_name(cipher), SSL_CIPHER_get_version(cipher)});
    }
    return names;
  }

  void shutdown() override {
    if (SSL_get_fd(ssl_) <= 0) return;
    for (int attempt = 0; attempt < 2; attempt++) {
      ERR_clear_error();
      int rc = SSL_shutdown(ssl_);
      if (rc == 0 || rc == 1) break;
      int error = SSL_get_error(ssl_, rc);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      if (attempt == 0) handshakeWait(SSL_get_fd(ssl_), 33, error == SSL_ERROR_WANT_WRITE);
    }
    ERR_clear_error();
  }

 private:
  SSL* ssl_;
  TcpConnection* connection_;
};

class OpenSslProvider : public TlsProvider {
 public:
  TlsSession* accept(TcpConnection* connection, int limitTicks) override {
    SSL* ssl = tlsServerHandshakeWithin(connection, limitTicks < 0 ? kTlsHandshakeTicks : limitTicks);
    return ssl ? new OpenSslSession(ssl, connection) : nullptr;
  }
  TlsSession* connect(TcpConnection* connection, int* verifyResult) override {
    SSL* ssl = tlsClientHandshake(connection, nullptr, verifyResult);
    return ssl ? new OpenSslSession(ssl, connection) : nullptr;
  }
};

OpenSslProvider theProvider;

}  // namespace

SSL* tlsServerHandshake(TcpConnection* connection) {
  return tlsServerHandshakeWithin(connection, kTlsHandshakeTicks);
}

SSL* tlsServerHandshakeWithin(TcpConnection* connection, int limitTicks) {
  int fd = connection->fd();
  bool blocking = isBlocking(fd) == 1;
  const uint64_t startMs = monotonicNowMs();
  SSL* ssl = newTlsSession(true);
  if (ssl == nullptr) {
    ERR_print_errors_fp(stdout);
    return nullptr;
  }
  if (SSL_set_fd(ssl, fd) != 1) {
    ERR_print_errors_fp(stdout);
    SSL_free(ssl);
    return nullptr;
  }
  if (blocking) setNonBlocking(fd, 1);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_accept(ssl);
    if (rc == 1) {
      if (blocking) setNonBlocking(fd, 0);
      return ssl;
    }
    int error = SSL_get_error(ssl, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
    if (handshakeTimeUp(limitTicks, startMs)) break;
    handshakeWait(fd, 10, error == SSL_ERROR_WANT_WRITE);
  }
  ERR_clear_error();
  if (blocking) setNonBlocking(fd, 0);
  SSL_free(ssl);
  return nullptr;
}

SSL* tlsClientHandshake(TcpConnection* connection, const char* host, int* lastResult) {
  int scratch = 0;
  if (lastResult == nullptr) lastResult = &scratch;
  SSL* ssl = newTlsSession(false);
  if (ssl == nullptr) {
    ERR_print_errors_fp(stdout);
    return nullptr;
  }
  if (SSL_set_fd(ssl, connection->fd()) != 1) {
    ERR_print_errors_fp(stdout);
    SSL_free(ssl);
    return nullptr;
  }
  if (host != nullptr && *host != '\0') {
    // The CA files of "/etc/certs" carry the hash names a CA directory needs.
    SSL_CTX_load_verify_dir(SSL_get_SSL_CTX(ssl), boardPath("/etc/certs").c_str());
    SSL_set_tlsext_host_name(ssl, host);
    SSL_set1_host(ssl, host);
  }
  const uint64_t startMs = monotonicNowMs();
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    *lastResult = rc;
    if (rc == 1) {
      if (host == nullptr || *host == '\0') return ssl;
      *lastResult = int(SSL_get_verify_result(ssl));
      if (*lastResult == X509_V_OK) return ssl;
      break;
    }
    int error = SSL_get_error(ssl, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      ERR_print_errors_fp(stdout);
      break;
    }
    if (handshakeTimeUp(kTlsHandshakeTicks, startMs)) break;
    handshakeWait(connection->fd(), 33, error == SSL_ERROR_WANT_WRITE);
  }
  ERR_clear_error();
  SSL_free(ssl);
  return nullptr;
}

void tlsSessionFree(SSL* ssl) {
  if (ssl == nullptr) return;
  OpenSslSession session(ssl, nullptr);
  session.shutdown();
}

bool tlsConnect(TcpConnection* connection, const char* host) {
  if (connection == nullptr || connection->tls() != nullptr) return false;
  int lastResult = connection->lastTlsResult();
  SSL* ssl = tlsClientHandshake(connection, host, &lastResult);
  std::unique_ptr<TlsSession> session;
  if (ssl != nullptr) session = std::make_unique<OpenSslSession>(ssl, connection);
  connection->attachTls(std::move(session), lastResult);
  return ssl != nullptr;
}

void installTlsProvider() { setTlsProvider(&theProvider); }

}  // namespace zeq
