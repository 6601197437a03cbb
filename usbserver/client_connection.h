// A client's connection as the request handlers see it: the per-connection
// words kept in the socket's EpollHandler (keep-alive value, last activity,
// nonce), the session beside it (its write lock and task), and the reads
// and writes of the protocol: a request's payload read with its time-out, a
// reply or completion written whole under the connection's write lock, so
// that frames of two threads never interleave and a TLS session is never
// written by two threads at once.
#ifndef ZEQ_USBSERVER_CLIENT_CONNECTION_H_
#define ZEQ_USBSERVER_CLIENT_CONNECTION_H_

#include <stdint.h>
#include <sys/uio.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/epoll_handler.h"
#include "usbserver/client_protocol.h"

namespace zeq {

// Per-connection state beside the protocol words of the socket's handler
// (spare[0] keepAliveValue, spare[1] lastActivity, spare[2] nonce).
struct ClientSession {
  std::mutex writeLock;
  int taskId = -1;
  // A write failed or timed out: the stream may hold half a message, so
  // nothing more is written and the client task ends the connection.
  std::atomic<bool> failed{false};
  // Notices other threads handed to the connection's own thread.
  std::mutex noticeLock;
  std::vector<std::vector<uint8_t>> notices;
};

inline uint32_t& keepAliveValue(EpollHandler* h) { return h->spare[0]; }
inline uint32_t& lastActivity(EpollHandler* h) { return h->spare[1]; }
inline uint32_t& clientNonce(EpollHandler* h) { return h->spare[2]; }
inline ClientSession* clientSession(const EpollHandler* h) {
  return reinterpret_cast<ClientSession*>(h->userData);
}

// Payload reads and reply writes time out after 10 s.
constexpr int kPayloadTimeoutMs = 10000;

// Reads exactly |size| payload bytes: true, or false on a short read.
bool readPayload(EpollHandler* handler, void* buffer, int size);
// Reads and drops |size| bytes: true when all came.
bool skipPayload(EpollHandler* handler, uint64_t size);

// Writes one whole message (header and payload) under the connection's
// write lock: 1, or -1 when it could not be written completely (the
// session has failed then, and every later message is refused at once).
int sendClientMessage(EpollHandler* handler, const struct iovec* parts, int count);
// From a thread other than the connection's (which must not wait for its
// write lock while it holds a device mutex): queues |message| for the
// connection's own thread and wakes it. The caller keeps |handler| alive
// meanwhile (by holding the mutex of a device the connection owns).
void queueClientNotice(EpollHandler* handler, const uint8_t* message, int length);
// In the connection's own thread: writes the queued notices.
void sendQueuedNotices(EpollHandler* handler);
// Whether a write of the connection has failed.
bool clientSessionFailed(const EpollHandler* handler);
// The reply to |request|: 1 written, -1 not.
int sendReply(EpollHandler* handler, const UsbRequestHeader& request, uint32_t status, uint32_t error,
              const void* payload = nullptr, int length = 0);

// Whether |handler|'s connection carries TLS.
bool clientHasTls(const EpollHandler* handler);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_CLIENT_CONNECTION_H_
