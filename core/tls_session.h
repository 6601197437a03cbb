// The seam between plain stream connections and TLS. A TcpConnection that
// carries TLS holds a TlsSession; the TLS unit provides the sessions (server
// and client handshakes) by registering a TlsProvider. Without a provider no
// connection ever carries TLS, and the handshakes fail.
#ifndef ZEQ_CORE_TLS_SESSION_H_
#define ZEQ_CORE_TLS_SESSION_H_

#include <string>
#include <vector>

#include "core/io_result.h"

namespace zeq {

class TcpConnection;

struct TlsCipherName {
  std::string name;     // "ECDHE-RSA-AES256-GCM-SHA384"
  std::string version;  // "TLSv1.2"
};

class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // Decrypted bytes waiting to be read.
  virtual int pending() = 0;
  // Reads into |memory|, waiting at most |ticks| in all for the peer's
  // records (0: not at all; negative: no limit). Timed out also when the
  // wait could not be made: no whole record's data came either way.
  virtual IoResult read(void* memory, int size, int ticks) = 0;
  // Part of a record has arrived and waits for its rest.
  virtual bool partialRecord() = 0;
  // Writes from |memory|, waiting at most |ticks| for the socket to take
  // some of it (negative: no limit; a wait ended by a task message goes on):
  // done with what the library took, timed out when the socket took
  // nothing in the time, or an error.
  virtual IoResult write(const void* memory, int size, int ticks) = 0;
  // SSL_CIPHER_description of the current cipher: 1 on success.
  virtual int cipherDescription(char* dest, int size) = 0;
  // The ciphers the session offers (its enabled list, in preference order):
  // name and protocol version of each.
  virtual std::vector<TlsCipherName> offeredCiphers() { return {}; }
  // Sends the close notification; the session is deleted afterwards.
  virtual void shutdown() = 0;
};

class TlsProvider {
 public:
  virtual ~TlsProvider() = default;
  // Server handshake on |connection|'s socket, given up after |limitTicks|
  // (below 0: the provider's own limit): the session, or null.
  virtual TlsSession* accept(TcpConnection* connection, int limitTicks) = 0;
  // Client handshake: the session, or null; |verifyResult| receives the
  // handshake's or the certificate verification's result.
  virtual TlsSession* connect(TcpConnection* connection, int* verifyResult) = 0;
};

// The registered provider, or null.
TlsProvider* tlsProvider();
void setTlsProvider(TlsProvider* provider);

}  // namespace zeq

#endif  // ZEQ_CORE_TLS_SESSION_H_
