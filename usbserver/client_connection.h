// A client's connection as the request handlers see it: the per-connection
// words kept in the socket's EpollHandler (keep-alive value, last activity,
// nonce), the session beside it (its task and the notices handed to it),
// and the reads and writes of the protocol: a request's payload read with
// its time-out, a reply or completion written whole. Only the connection's
// own thread writes to it (every reply, completion and gone notice comes
// from that thread; other threads queue their notices for it), so frames
// never interleave and a TLS session is never written by two threads, with
// no lock on the way of each message.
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
  int taskId = -1;
  // A write failed or timed out: the stream may hold half a message, so
  // nothing more is written and the client task ends the connection.
  std::atomic<bool> failed{false};
  // Notices other threads handed to the connection's own thread.
  std::mutex noticeLock;
  std::vector<std::vector<uint8_t>> notices;
  // Set while |notices| holds any: the thread looks at the queue (and takes
  // its lock) only then.
  std::atomic<bool> noticesWaiting{false};
  // Touched by the connection's own thread only. A request begun has to
  // arrive whole by this time (monotonicNowMs), so that a client that
  // stops midway cannot hold the thread (and with it the release of the
  // devices it owns); 0 between requests.
  uint64_t requestDeadlineMs = 0;
  // Since when (nowTicks) part of a TLS record has been waiting for its
  // rest, the thread going on meanwhile; 0 none.
  uint64_t partialSince = 0;
  // A whole request has arrived; until then the connection has only a
  // short time (kFirstRequestTicks) before it is closed.
  bool requested = false;
};

inline uint32_t& keepAliveValue(EpollHandler* h) { return h->spare[0]; }
inline uint32_t& lastActivity(EpollHandler* h) { return h->spare[1]; }
inline uint32_t& clientNonce(EpollHandler* h) { return h->spare[2]; }
inline ClientSession* clientSession(const EpollHandler* h) {
  return reinterpret_cast<ClientSession*>(h->userData);
}

// Payload reads and reply writes time out after 10 s: a request (its
// header and payload, a TLS record of it) must arrive whole within this
// time of its first bytes, and a message must leave whole within it.
constexpr int kPayloadTimeoutMs = 10000;
// A connection that has not sent its first whole request (the TLS
// handshake included) this long after it was accepted is closed; the
// idle limit (`tql_heartbeat`) applies after that.
constexpr int kFirstRequestTicks = 1000;

// Marks the start of a request on |handler|'s connection: what is left of
// it must arrive within kPayloadTimeoutMs.
void beginRequest(EpollHandler* handler);
// The request is in: its time no longer runs.
void endRequest(EpollHandler* handler);

// Reads exactly |size| payload bytes of the request begun, within what is
// left of its time: true, or false on a short read.
bool readPayload(EpollHandler* handler, void* buffer, int size);
// Reads and drops |size| bytes: true when all came.
bool skipPayload(EpollHandler* handler, uint64_t size);

// In the connection's own thread: writes one whole message (header and
// payload) with one system call where the socket takes it: 1, or -1 when
// it could not be written completely (the session has failed then, and
// every later message is refused at once).
int sendClientMessage(EpollHandler* handler, const struct iovec* parts, int count);
// From a thread other than the connection's (which never writes to it):
// queues |message| for the connection's own thread and wakes it. The caller keeps |handler| alive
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
