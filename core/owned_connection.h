// OwnedConnection: a TCP connection with exactly one owner. Dropping it ends
// the connection (the TLS session, then the socket) and frees it, so a
// listener lives exactly as long as its slot, and an accepted client travels
// from the accept to whoever answers it (a request task, the waiting room,
// the busy page) by moving, never by a pointer that someone must remember to
// delete. The closer is defined beside TcpConnection (core/tcp.cc), whose
// factories hand these out.
#ifndef ZEQ_CORE_OWNED_CONNECTION_H_
#define ZEQ_CORE_OWNED_CONNECTION_H_

#include <memory>

namespace zeq {

class TcpConnection;

struct ConnectionCloser {
  // disconnect(), then delete.
  void operator()(TcpConnection* connection) const;
};

using OwnedConnection = std::unique_ptr<TcpConnection, ConnectionCloser>;

}  // namespace zeq

#endif  // ZEQ_CORE_OWNED_CONNECTION_H_
