#include "core/epoll_handler.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "core/settings.h"
#include "core/tcp.h"

namespace zeq {
namespace {

// Records are used only by the thread of the task that owns their set, so
// each thread keeps its own queue of retired records.
thread_local std::vector<std::unique_ptr<EpollHandler>> retiredRecords;

int modifyEvents(EpollHandler* record) {
  struct epoll_event ev;
  ev.events = record->events;
  ev.data.ptr = record;
  return epoll_ctl(record->epollFd, EPOLL_CTL_MOD, record->entry.fd, &ev);
}

}  // namespace

EpollHandler* newEpollHandler(int epollFd, Task* ownerTask, TcpConnection* connection, int fd,
                              EpollHandlerFn handler) {
  // Value-initialised: every field the caller does not set is zero. Freed
  // again below unless the add succeeds.
  auto record = std::make_unique<EpollHandler>();
  record->entry.owner = record.get();
  record->entry.dispatch = dispatchEpollEntry;
  record->entry.fd = connection != nullptr ? connection->fd() : fd;
  record->epollFd = epollFd;
  record->handler = handler;
  if (connection != nullptr) {
    record->ownerTask = ownerTask;
    record->connection = connection;
  }
  struct epoll_event ev;
  ev.events = 0;
  ev.data.ptr = record.get();
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, record->entry.fd, &ev) != 0) return nullptr;
  // From here the caller holds it until freeEpollHandler or the retired queue.
  return record.release();
}

void freeEpollHandler(EpollHandler** record) {
  if (record == nullptr || *record == nullptr) return;
  std::unique_ptr<EpollHandler> r(*record);
  *record = nullptr;
  if (r->entry.owner != nullptr) epoll_ctl(r->epollFd, EPOLL_CTL_DEL, r->entry.fd, nullptr);
}

void retireEpollHandler(EpollHandler* record) {
  if (record == nullptr || record->entry.owner == nullptr) return;
  epoll_ctl(record->epollFd, EPOLL_CTL_DEL, record->entry.fd, nullptr);
  record->entry.owner = nullptr;
  retiredRecords.emplace_back(record);
}

int freeRetiredEpollHandlers() {
  int count = int(retiredRecords.size());
  retiredRecords.clear();
  return count;
}

int enableEpollIn(EpollHandler* record) {
  if (record == nullptr) return 0;
  record->events |= EPOLLIN | EPOLLHUP;
  return modifyEvents(record);
}

int enableEpollOut(EpollHandler* record) {
  if (record == nullptr) return 0;
  record->events |= EPOLLOUT | EPOLLHUP;
  return modifyEvents(record);
}

int disableEpollOut(EpollHandler* record) {
  if (record == nullptr) return 0;
  record->events &= ~uint32_t(EPOLLOUT);
  return modifyEvents(record);
}

void setEpollUserData(EpollHandler* record, uintptr_t value) {
  if (record != nullptr) record->userData = value;
}

int dispatchEpollHandler(EpollHandler* record, uint32_t events, int spare) {
  if (record == nullptr || record->entry.owner == nullptr) return kNoEpollRecord;
  record->lastEvents = events;
  // The handler may retire the record; its descriptor is needed afterwards.
  const int fd = record->entry.fd;
  int result = record->handler(record, events, spare);
  if (result <= -2) {
    Task* task = record->ownerTask != nullptr ? record->ownerTask : currentTask();
    if (task != nullptr) task->removeEpoll(fd);
  }
  return result;
}

int dispatchEpollEntry(EpollEntry* entry, uint32_t events) {
  return dispatchEpollHandler(reinterpret_cast<EpollHandler*>(entry), events, 0);
}

IoResult epollHandlerReadExact(EpollHandler* record, void* buffer, int size, int timeoutMs) {
  if (record == nullptr || record->connection == nullptr) return IoResult::nothing();
  return record->connection->readExact(buffer, size, msToTicks(timeoutMs));
}

IoResult epollHandlerWrite(EpollHandler* record, const void* data, int length, int timeoutMs) {
  if (record == nullptr || record->connection == nullptr) return IoResult::timedOut();
  return record->connection->writeAll(data, length, msToTicks(timeoutMs));
}

IoResult epollHandlerWritev(EpollHandler* record, const struct iovec* vector, int count, int timeoutMs) {
  if (count <= 0) return IoResult::done(0);
  if (record == nullptr || record->connection == nullptr) return IoResult::timedOut();
  return record->connection->writevAll(vector, count, msToTicks(timeoutMs));
}

int epollHandlerHasTls(const EpollHandler* record) {
  return record != nullptr && record->connection != nullptr && record->connection->hasTls() ? 1 : 0;
}

int epollHandlerPeerAddress(const EpollHandler* record, void* dest, int size) {
  if (record == nullptr || record->connection == nullptr || record->connection->fd() < 0) return 0;
  sockaddr_storage peer;
  socklen_t length = sizeof peer;
  if (getpeername(record->connection->fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
  if (peer.ss_family == AF_INET6) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      if (size < int(sizeof(sockaddr_in))) return 0;
      sockaddr_in in4;
      memset(&in4, 0, sizeof in4);
      in4.sin_family = AF_INET;
      in4.sin_port = in6->sin6_port;
      memcpy(&in4.sin_addr, &in6->sin6_addr.s6_addr[12], 4);
      memcpy(dest, &in4, sizeof in4);
      return int(sizeof in4);
    }
    if (size < int(sizeof(sockaddr_in6))) return 0;
    memcpy(dest, in6, sizeof(sockaddr_in6));
    return int(sizeof(sockaddr_in6));
  }
  if (peer.ss_family != AF_INET || size < int(sizeof(sockaddr_in))) return 0;
  memcpy(dest, &peer, sizeof(sockaddr_in));
  return int(sizeof(sockaddr_in));
}

bool isTqlSecOn() { return settings().isTrue("tql_sec"); }

}  // namespace zeq
