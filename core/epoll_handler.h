// EpollHandler: the record by which a task watches one descriptor in its
// epoll set and routes the events to a handler function (the USB server's
// listening and client sockets, the usbfs descriptors of a client task). The
// record carries the connection it belongs to, so the protocol code reads
// and writes through it with time-outs in milliseconds.
//
// Records are freed only by their owner, never inside a dispatch: a handler
// that is done with a record (its own or a sibling's) retires it, which
// takes it out of the epoll set and stops its dispatch at once; the owner
// frees the retired records after Task::pollEvents has returned, when no
// batch of fetched events can point to them any more.
#ifndef ZEQ_CORE_EPOLL_HANDLER_H_
#define ZEQ_CORE_EPOLL_HANDLER_H_

#include <stdint.h>
#include <sys/uio.h>

#include "core/io_result.h"
#include "core/task.h"

namespace zeq {

class TcpConnection;
struct EpollHandler;

// handler(record, events, spare): above -2 keeps the record, -1 makes the
// polling task remove it, -2 and below remove it at once.
using EpollHandlerFn = int (*)(EpollHandler* record, uint32_t events, int spare);

// Made (all fields zero) by newEpollHandler, freed by freeEpollHandler or,
// once retired, by freeRetiredEpollHandlers; the head is the EpollEntry
// whose owner word is the record itself.
struct EpollHandler {
  EpollEntry entry;  // owner = self (null: no further dispatch), dispatch, fd
  int epollFd;
  uintptr_t userData;
  uint32_t events;
  uint32_t lastEvents;
  EpollHandlerFn handler;
  Task* ownerTask;
  TcpConnection* connection;
  uint32_t spare[3];
};

// Dispatch result when there was no record.
constexpr int kNoEpollRecord = -3;

// A record watching |connection|'s socket (or |fd| without connection) in
// |epollFd| with an empty event mask; null when allocation or the add failed.
EpollHandler* newEpollHandler(int epollFd, Task* ownerTask, TcpConnection* connection, int fd,
                              EpollHandlerFn handler);
// Removes the record's descriptor from its set, frees it and nulls *record.
// Never from inside a dispatch: use retireEpollHandler there.
void freeEpollHandler(EpollHandler** record);
// Removes the record from its set, stops its dispatch and queues it for
// freeRetiredEpollHandlers. Safe inside a dispatch; null is ignored.
void retireEpollHandler(EpollHandler* record);
// Frees the records the calling thread retired; the count freed.
int freeRetiredEpollHandlers();

int enableEpollIn(EpollHandler* record);
int enableEpollOut(EpollHandler* record);
// Drops EPOLLOUT again (level-triggered EPOLLOUT fires on every pass).
int disableEpollOut(EpollHandler* record);
void setEpollUserData(EpollHandler* record, uintptr_t value);

int dispatchEpollHandler(EpollHandler* record, uint32_t events, int spare);
// The EpollEntry form that Task::pollEvents calls.
int dispatchEpollEntry(EpollEntry* entry, uint32_t events);

// Milliseconds to ticks of 1/100 s (below 10 ms: no wait).
inline int msToTicks(int timeoutMs) { return timeoutMs < 0 ? -1 : timeoutMs / 10; }

// Reads exactly |size| bytes within |timeoutMs| for all of them, as
// TcpConnection::readExact does; a record without a connection reads
// nothing.
IoResult epollHandlerReadExact(EpollHandler* record, void* buffer, int size, int timeoutMs);
// Writes as TcpConnection::writeAll and writevAll do. A record without a
// connection has nothing to wait on: its writes time out at once.
IoResult epollHandlerWrite(EpollHandler* record, const void* data, int length, int timeoutMs);
IoResult epollHandlerWritev(EpollHandler* record, const struct iovec* vector, int count, int timeoutMs);
int epollHandlerHasTls(const EpollHandler* record);
// The peer of the record's connection as a 16-byte IPv4 (also for a mapped
// IPv6 peer) or 28-byte IPv6 socket address: the length, 0 when unknown or
// |size| is too small.
int epollHandlerPeerAddress(const EpollHandler* record, void* dest, int size);

// Whether `tql_sec` (encrypted client connections required) is on.
bool isTqlSecOn();

}  // namespace zeq

#endif  // ZEQ_CORE_EPOLL_HANDLER_H_
