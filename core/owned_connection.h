// OwnedConnection: a TCP connection with exactly one owner. Dropping it ends
// the connection (the TLS session, then the socket) and frees it, so an
// accepted client travels from the accept to whoever answers it (a request
// task, the waiting room, the busy page) by moving, never by a pointer that
// someone must remember to delete.
#ifndef ZEQ_CORE_OWNED_CONNECTION_H_
#define ZEQ_CORE_OWNED_CONNECTION_H_

#include <memory>

#include "core/tcp.h"

namespace zeq {

struct ConnectionCloser {
  void operator()(TcpConnection* connection) const {
    connection->disconnect();
    delete connection;
  }
};

using OwnedConnection = std::unique_ptr<TcpConnection, ConnectionCloser>;

}  // namespace zeq

#endif  // ZEQ_CORE_OWNED_CONNECTION_H_
