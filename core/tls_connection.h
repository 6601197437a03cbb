// TLS on a TcpConnection's socket: the server and client handshakes, the
// session's reads and writes with the connection's waits, and the orderly
// end of a session. installTlsProvider makes TcpConnection use them.
#ifndef ZEQ_CORE_TLS_CONNECTION_H_
#define ZEQ_CORE_TLS_CONNECTION_H_

#include <openssl/ssl.h>

namespace zeq {

class TcpConnection;

// Longest handshake, in ticks of 1/100 s; a peer that neither completes
// nor fails it within this time is given up.
constexpr int kTlsHandshakeTicks = 2000;

// Server handshake on |connection|'s socket (a blocking socket is switched
// to non-blocking for it and back). The session, or null.
SSL* tlsServerHandshake(TcpConnection* connection);
// The same, giving up after |limitTicks|.
SSL* tlsServerHandshakeWithin(TcpConnection* connection, int limitTicks);
// Client handshake. With |host| the server's certificate must verify
// against the CA certificates of "/etc/certs" and name |host|;
// |lastResult| receives the handshake's result and then the verification
// result. The session, or null.
SSL* tlsClientHandshake(TcpConnection* connection, const char* host, int* lastResult);
// Sends the close notification (up to two tries) and frees the session and
// its context.
void tlsSessionFree(SSL* ssl);

// The client handshake on a connected TcpConnection, which then carries the
// session: false on failure or when it has a session already.
bool tlsConnect(TcpConnection* connection, const char* host);

// Registers the TLS of TcpConnection (tlsAccept, connectTls).
void installTlsProvider();

}  // namespace zeq

#endif  // ZEQ_CORE_TLS_CONNECTION_H_
