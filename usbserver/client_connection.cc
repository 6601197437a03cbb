#include "usbserver/client_connection.h"

#include "core/connection.h"
#include "core/tcp.h"
#include "core/task.h"

namespace zeq {

void beginRequest(EpollHandler* handler) {
  ClientSession* session = handler != nullptr ? clientSession(handler) : nullptr;
  if (session != nullptr) session->requestDeadlineMs = monotonicNowMs() + kPayloadTimeoutMs;
}

void endRequest(EpollHandler* handler) {
  ClientSession* session = handler != nullptr ? clientSession(handler) : nullptr;
  if (session == nullptr) return;
  session->requestDeadlineMs = 0;
  session->requested = true;
}

bool readPayload(EpollHandler* handler, void* buffer, int size) {
  if (size <= 0) return true;
  // Bytes already read ahead are served without the deadline: nothing is
  // waited for.
  if (handler != nullptr && handler->connection != nullptr && handler->connection->heldInput() >= size) {
    return epollHandlerReadExact(handler, buffer, size, 0).ok();
  }
  int timeoutMs = kPayloadTimeoutMs;
  ClientSession* session = clientSession(handler);
  if (session != nullptr && session->requestDeadlineMs != 0) {
    const uint64_t now = monotonicNowMs();
    // Below a tick nothing would be waited for: the time is up.
    if (now + 10 > session->requestDeadlineMs) return false;
    timeoutMs = int(session->requestDeadlineMs - now);
  }
  return epollHandlerReadExact(handler, buffer, size, timeoutMs).ok();
}

bool skipPayload(EpollHandler* handler, uint64_t size) {
  uint8_t sink[4096];
  while (size > 0) {
    int piece = size > sizeof sink ? int(sizeof sink) : int(size);
    if (!readPayload(handler, sink, piece)) return false;
    size -= uint64_t(piece);
  }
  return true;
}

int sendClientMessage(EpollHandler* handler, const struct iovec* parts, int count) {
  if (handler == nullptr || handler->connection == nullptr || count < 1) return -1;
  ClientSession* session = clientSession(handler);
  if (session != nullptr && session->failed) return -1;
  size_t total = 0;
  for (int i = 0; i < count; i++) total += parts[i].iov_len;
  if (epollHandlerWritev(handler, parts, count, kPayloadTimeoutMs).ok()) return 1;
  if (session != nullptr) session->failed = true;
  return -1;
}

void queueClientNotice(EpollHandler* handler, const uint8_t* message, int length) {
  ClientSession* session = handler != nullptr ? clientSession(handler) : nullptr;
  if (session == nullptr || length <= 0) return;
  {
    std::lock_guard<std::mutex> lock(session->noticeLock);
    session->notices.emplace_back(message, message + length);
    session->noticesWaiting = true;
  }
  postToTask(session->taskId, staticTaskMessages[MSG_0X40]);
}

void sendQueuedNotices(EpollHandler* handler) {
  ClientSession* session = handler != nullptr ? clientSession(handler) : nullptr;
  if (session == nullptr || !session->noticesWaiting.load(std::memory_order_acquire)) return;
  std::vector<std::vector<uint8_t>> notices;
  {
    std::lock_guard<std::mutex> lock(session->noticeLock);
    notices.swap(session->notices);
    session->noticesWaiting = false;
  }
  for (auto& notice : notices) {
    struct iovec part = {notice.data(), notice.size()};
    sendClientMessage(handler, &part, 1);
  }
}

bool clientSessionFailed(const EpollHandler* handler) {
  ClientSession* session = handler != nullptr ? clientSession(handler) : nullptr;
  return session != nullptr && session->failed;
}

int sendReply(EpollHandler* handler, const UsbRequestHeader& request, uint32_t status, uint32_t error,
              const void* payload, int length) {
  uint8_t header[kReplyHeaderSize];
  UsbReplyHeader{replyWord0(request), request.type + UMSG_REPLY, request.id, uint32_t(length), status, error}
      .encode(header);
  struct iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), size_t(length)}};
  return sendClientMessage(handler, parts, length > 0 ? 2 : 1);
}

bool clientHasTls(const EpollHandler* handler) { return epollHandlerHasTls(handler) != 0; }

}  // namespace zeq
