#include "usbserver/usb_client_task.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/connection.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "usbserver/client_protocol.h"
#include "usbserver/client_requests.h"
#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"
#include "usbserver/port_power.h"
#include "usbserver/quirks.h"
#include "usbserver/urb.h"
#include "usbserver/usbfs_port.h"

namespace zeq {

std::atomic<int> SrvPrcs{0};
std::atomic<int> activeClientTasks{0};

namespace {

constexpr int kClientPollMs = 5000;
constexpr int kRepowerTicks = 100;
constexpr int kLongRepowerTicks = 400;
constexpr int kCipherTextSize = 140;
// Read ahead of a plain client connection: a few dozen pipelined requests.
constexpr int kHeldInputBytes = 16384;

std::mutex cipherMutex;
char cipherText[kCipherTextSize] = "";

// Per record: the owning client task's id.
std::atomic<int> ownerTask[kUsbDeviceTableSize];

struct OwnerTableInit {
  OwnerTableInit() {
    for (auto& o : ownerTask) o = -1;
  }
} ownerTableInit;

// Work one asking client hands to a device's owner: one at a time per
// record. The asker withdraws it while the owner has not taken it up.
struct OwnerRequest {
  enum State { FREE, POSTED, TAKEN, DONE };
  std::mutex lock;
  State state = FREE;
  int holder = -1;  // the owner it is meant for
  OwnerWork work;
  int result = 0;
};
OwnerRequest ownerRequests[kUsbDeviceTableSize];
// Requests posted and not yet taken up or withdrawn: every client thread
// looks at the table after each poll, and only while this is not 0.
std::atomic<int> postedOwnerRequests{0};

int myTaskId() { return currentTaskId(); }

bool taskRegistered(int id) {
  struct Search {
    int id;
    bool found;
  } search = {id, false};
  forEachTask([](int, Task* task, void* context) {
    auto* s = static_cast<Search*>(context);
    if (task->id() == s->id) s->found = true;
  }, &search);
  return search.found;
}

// In the owner's thread. The notices other threads queued for the owner
// go out first: the access notice that announced the end of the use must
// reach the client before the notice that ends it.
void sendGoneNotice(int index, int port, EpollHandler* owner) {
  if (owner == nullptr) return;
  sendQueuedNotices(owner);
  uint8_t message[kNoticeHeaderSize + 2];
  UsbNoticeHeader{UMSG_DEVICE_GONE, 2}.encode(message);
  message[kNoticeHeaderSize] = uint8_t(index);
  message[kNoticeHeaderSize + 1] = uint8_t(port);
  struct iovec part = {message, sizeof message};
  sendClientMessage(owner, &part, 1);
}

void markReleased(UsbDevice& d) {
  int index = d.index();
  d.owner = nullptr;
  if (index >= 0) ownerTask[index] = -1;
  d.accessSecondsLeft = -1;
  d.state = USB_AVAILABLE;
}

// The end of every release in the owner's thread, under the device mutex:
// the device's I/O dropped, the record available again and owned by
// nobody. (Once the mutex is let go, a record whose device vanished
// meanwhile is emptied: UsbDevice::finishRemoval.)
void finishRelease(UsbDevice& d, int index) {
  dropDeviceIo(d);
  if (d.state == USB_IN_USE) markReleased(d);
  d.owner = nullptr;
  ownerTask[index] = -1;
}

// The time a partial TLS record has for its rest, in ticks.
constexpr uint64_t kPartialRecordTicks = kPayloadTimeoutMs / 10;

// The tick by which the connection has to have sent something it owes (its
// first request, the rest of a TLS record), 0 for nothing owed.
uint64_t owedBy(const ClientSession& session, uint64_t accepted) {
  uint64_t by = 0;
  if (!session.requested) by = accepted + kFirstRequestTicks;
  if (session.partialSince != 0) {
    const uint64_t rest = session.partialSince + kPartialRecordTicks;
    if (by == 0 || rest < by) by = rest;
  }
  return by;
}

bool connectionOverdue(const ClientSession& session, uint64_t accepted, uint64_t now) {
  const uint64_t by = owedBy(session, accepted);
  return by != 0 && now >= by;
}

// The poll wakes in time to end a connection that owes something.
int pollTimeoutMs(const ClientSession& session, uint64_t accepted) {
  const uint64_t by = owedBy(session, accepted);
  if (by == 0) return kClientPollMs;
  const uint64_t now = nowTicks();
  if (by <= now) return 0;
  return int(std::min<uint64_t>(uint64_t(kClientPollMs), (by - now) * 10));
}

// The tick count for the loop's own checks (pending resets each second,
// the idle limit, what the connection owes): read again only once a few
// milliseconds went by, as the loop turns twice per URB and the board's
// tick counter is a device call. Late by a tick at most, which none of
// those checks can tell.
class LoopClock {
 public:
  uint64_t now() {
    const uint64_t ms = monotonicNowMs();
    if (!valid_ || ms - readMs_ >= kRereadMs) {
      ticks_ = nowTicks();
      readMs_ = ms;
      valid_ = true;
    }
    return ticks_;
  }

 private:
  static constexpr uint64_t kRereadMs = 5;
  bool valid_ = false;
  uint64_t readMs_ = 0;
  uint64_t ticks_ = 0;
};

}  // namespace

void tqlCipherText(char* out, int size) {
  if (out == nullptr || size < 1) return;
  std::lock_guard<std::mutex> lock(cipherMutex);
  snprintf(out, size_t(size), "%s", cipherText);
}

int deviceOwnerTaskId(int index) {
  return index >= 0 && index < kUsbDeviceTableSize ? ownerTask[index].load() : -1;
}

void takeDeviceOwnership(int index, EpollHandler* handler, EpollHandler* watcher) {
  UsbDevice& d = usbDevices[index];
  d.fdWatcher = watcher;
  d.owner = handler;
  d.ownerOverTls = handler != nullptr && handler->connection != nullptr && handler->connection->hasTls();
  ownerTask[index] = myTaskId();
  d.state = USB_IN_USE;
}

void dropDeviceIo(UsbDevice& d) {
  UsbDeviceLock lock(d, "destroyUrbs");
  d.urbList.clear();
  d.urbCount = 0;
  // Out of the epoll set before the fd closes: the number may be reused.
  retireEpollHandler(d.fdWatcher);
  d.fdWatcher = nullptr;
  d.close();
}

void releaseDeviceFromOwner(int index, bool sendNotice) {
  if (!validDeviceIndex(index)) return;
  UsbDevice& d = usbDevices[index];
  EpollHandler* notify = nullptr;
  UsbDeviceLock lock(d, "disconnect");
  if (d.state == USB_IN_USE) {
    if (sendNotice) notify = d.owner;
    dropDeviceIo(d);
    onDeviceReleasedByUser(index);
    markReleased(d);
  }
  const int port = d.port;
  lock.unlock();
  // Written once the mutex is let go: a client that reads slowly must not
  // hold up the device's other users. This is the owner's thread, so its
  // connection is still there.
  sendGoneNotice(index, port, notify);
}

void closeOwnedDevice(int index, bool powerCycle) {
  if (!validDeviceIndex(index)) return;
  UsbDevice& d = usbDevices[index];
  UsbDeviceLock lock(d, "close");
  d.urbList.clear();
  d.urbCount = 0;
  if (d.state == USB_IN_USE && d.fd >= 0 && !d.gone) {
    if (d.activeConfiguration > 0) d.releaseInterfaces();
    bool repower = true;
    if (!powerCycle && !d.hasQuirk(QUIRK_REPOWER_ON_CLOSE)) {
      unsigned long request = d.hasQuirk(QUIRK_USBFS_RESET_ON_CLOSE) ? USBDEVFS_RESET : USBFS_ALT_RESET;
      int result = usbfs().ioctl(d.fd, request, nullptr);
      repower = result != 0 && !(errno == ENODEV && d.hasQuirk(QUIRK_TOLERATE_GONE_ON_CLOSE));
    }
    if (repower) schedulePortRepower(d.port - 1, d.hasQuirk(QUIRK_LONG_REPOWER) ? kLongRepowerTicks : kRepowerTicks);
    dropDeviceIo(d);
    onDeviceReleasedByUser(index);
  } else if (powerCycle && d.state >= USB_AVAILABLE) {
    schedulePortRepower(d.port - 1, kRepowerTicks);
  }
  d.activeConfiguration = -1;
  finishRelease(d, index);
  lock.unlock();
  d.finishRemoval();
}

void serveReleaseRequests() {
  if (postedOwnerRequests.load(std::memory_order_acquire) == 0) return;
  const int me = myTaskId();
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    if (ownerTask[i] != me) continue;
    OwnerRequest& r = ownerRequests[i];
    OwnerWork work;
    {
      std::lock_guard<std::mutex> lock(r.lock);
      if (r.state != OwnerRequest::POSTED || r.holder != me) continue;
      r.state = OwnerRequest::TAKEN;
      postedOwnerRequests--;
      work = std::move(r.work);
    }
    const int result = work ? work() : 0;
    std::lock_guard<std::mutex> lock(r.lock);
    r.state = OwnerRequest::DONE;
    r.result = result;
  }
}

int runInOwnerThread(int index, OwnerWork work, int ticks, int* result) {
  if (!validDeviceIndex(index)) return NO_OTHER_OWNER;
  UsbDevice& d = usbDevices[index];
  const int holder = ownerTask[index];
  if (d.state != USB_IN_USE || holder < 0 || holder == myTaskId()) return NO_OTHER_OWNER;
  OwnerRequest& r = ownerRequests[index];
  Task* self = currentTask();
  const uint64_t deadline = nowTicks() + uint64_t(ticks);
  auto letGo = [&] { return d.state != USB_IN_USE || ownerTask[index] != holder; };
  // Two clients asking each other's owners must not wait for each other.
  auto pause = [&] {
    serveReleaseRequests();
    if (self != nullptr) {
      self->wait(1);
    } else {
      usleep(10000);  // a thread that is no task (a test's) has no queue to wait on
    }
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(r.lock);
      if (r.state == OwnerRequest::FREE) {
        r.state = OwnerRequest::POSTED;
        r.holder = holder;
        r.work = std::move(work);
        postedOwnerRequests++;
        break;
      }
    }
    if (letGo()) return NO_OTHER_OWNER;
    if (nowTicks() >= deadline) return OWNER_BUSY;
    pause();
  }
  TaskMessage wake = {0, TASK_MSG_USB_RELEASE, uint32_t(index), 0};
  const bool woken = postToTask(holder, wake) == 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(r.lock);
      if (r.state == OwnerRequest::DONE) {
        *result = r.result;
        r.state = OwnerRequest::FREE;
        return OWNER_DONE;
      }
      // Taken up, it is carried out: the asker waits for its end.
      if (r.state == OwnerRequest::POSTED && (letGo() || nowTicks() >= deadline)) {
        r.state = OwnerRequest::FREE;
        postedOwnerRequests--;
        r.work = nullptr;
        break;
      }
    }
    pause();
  }
  if (letGo()) return NO_OTHER_OWNER;
  if (woken || taskRegistered(holder)) return OWNER_BUSY;
  // The holder has ended without letting go (a task ended by TASK_MSG_EXIT
  // skips its clean-up): its watcher went with its epoll set; only the fd
  // and the record are left to put right.
  UsbDeviceLock lock(d, "disconnect");
  if (d.state == USB_IN_USE && ownerTask[index] == holder) {
    d.urbList.clear();
    d.fdWatcher = nullptr;
    d.close();
    onDeviceReleasedByUser(index);
    markReleased(d);
  }
  return NO_OTHER_OWNER;
}

int runAsOwner(EpollHandler* handler, int index, const OwnerWork& work, int notInUse) {
  if (!validDeviceIndex(index)) return notInUse;
  if (usbDevices[index].ownedBy(handler)) return work();
  int result = 0;
  switch (runInOwnerThread(index, work, kOwnerRequestTicks, &result)) {
    case OWNER_DONE: return result;
    case OWNER_BUSY: return EBUSY;
    default: return notInUse;
  }
}

bool requestDeviceRelease(int index, uint8_t kind, int ticks) {
  OwnerWork release = [index, kind] {
    if (kind == RELEASE_REPOWER) {
      // The power cycle takes the device off the bus: once released here
      // the reap no longer sees it vanish, so the holder is told here.
      UsbDevice& d = usbDevices[index];
      UsbDeviceLock lock(d, "repower");
      EpollHandler* holder = d.state == USB_IN_USE ? d.owner : nullptr;
      const int port = d.port;
      lock.unlock();
      closeOwnedDevice(index, true);
      sendGoneNotice(index, port, holder);
    } else if (kind == RELEASE_CLOSE) {
      closeOwnedDevice(index, false);
    } else {
      releaseDeviceFromOwner(index, true);
      usbDevices[index].finishRemoval();
    }
    return 0;
  };
  int ignored = 0;
  return runInOwnerThread(index, std::move(release), ticks, &ignored) != OWNER_BUSY;
}

void releaseAllOpenDevices(EpollHandler* handler) {
  if (handler == nullptr) return;
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    UsbDevice& d = usbDevices[i];
    if (d.owner != handler) continue;
    UsbDeviceLock lock(d, "releaseAllOpenDevices");
    if (d.owner == handler) {
      if (d.state == USB_IN_USE && d.fd >= 0) {
        if (!d.gone && usbfs().ioctl(d.fd, USBDEVFS_RESET, nullptr) != 0) {
          schedulePortRepower(d.port - 1, 100);
        }
        dropDeviceIo(d);
        onDeviceReleasedByUser(i);
      }
      finishRelease(d, i);
    }
    lock.unlock();
    d.finishRemoval();
  }
}

void runPendingResets() {
  const int me = myTaskId();
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    UsbDevice& d = usbDevices[i];
    if (!d.resetPending || d.state < USB_AVAILABLE) continue;
    UsbDeviceLock lock(d, "runPendingResets");
    // Another client's device is that client's to reset.
    bool mine = d.state == USB_IN_USE ? ownerTask[i] == me : true;
    EpollHandler* leftHolder = nullptr;
    if (mine && d.resetPending) {
      d.resetPending = 0;
      if (d.state == USB_IN_USE) {
        bool vanished = d.gone != 0;
        if (d.fd >= 0 && usbfs().ioctl(d.fd, USBDEVFS_RESET, nullptr) != 0 && errno == ENODEV) vanished = true;
        // Once released here the reap no longer sees the device vanish, so
        // the holder of a device that vanished, or whose port is being
        // switched off (its line goes off after the holders were told), is
        // told here that it left. A use that merely ended (a disconnect, a
        // time-out) leaves the device in place: the access notice says it.
        if (vanished || !portPowerSettingOn(d.port - 1)) leftHolder = d.owner;
      }
      finishRelease(d, i);
    }
    const int port = d.port;
    lock.unlock();
    sendGoneNotice(i, port, leftHolder);
    d.finishRemoval();
  }
}

UsbClientTask::UsbClientTask(OwnedConnection connection)
    : Task("UsbSrvdPrcs"), connection_(std::move(connection)) {
  connection_->setOwner(this);
  SrvPrcs++;
  handler_ = newEpollHandler(epollFd(), this, connection_.get(), -1, dispatchClientMessage);
  if (handler_ != nullptr) setEpollUserData(handler_, reinterpret_cast<uintptr_t>(&session_));
}

UsbClientTask::~UsbClientTask() {
  // A task ended by TASK_MSG_EXIT leaves here without its loop's clean-up.
  freeRetiredEpollHandlers();
  freeEpollHandler(&handler_);
  connection_.reset();
  SrvPrcs--;
}

void UsbClientTask::run() {
  session_.taskId = id();
  const int heartbeat = settings().getInt("tql_heartbeat", 0);
  const uint64_t accepted = nowTicks();
  bool handshaken = true;
  if (connection_->state() == ConnectionState::kAccepted) {
    handshaken = connection_->tlsAccept(kFirstRequestTicks);
    if (handshaken) {
      char text[kCipherTextSize] = "";
      connection_->cipherDescription(text, sizeof text);
      std::lock_guard<std::mutex> lock(cipherMutex);
      memcpy(cipherText, text, sizeof cipherText);
      cipherText[kCipherTextSize - 1] = 0;
    }
  }
  if (handshaken && handler_ != nullptr) {
    if (!connection_->hasTls()) connection_->holdInput(kHeldInputBytes);
    enableEpollIn(handler_);
    activeClientTasks++;
    lastActivity(handler_) = uint32_t(nowTicks());
    uint64_t lastResets = 0;
    bool first = true;
    LoopClock clock;
    for (;;) {
      int result = pollEvents(pollTimeoutMs(session_, accepted));
      freeRetiredEpollHandlers();
      serveReleaseRequests();
      sendQueuedNotices(handler_);
      uint64_t now = clock.now();
      if (first || now - lastResets >= 100 || result == -2) {
        runPendingResets();
        lastResets = now;
        first = false;
      }
      if (result < 0 && result != -2) break;
      // A message that could not be written whole (a completion, a notice)
      // leaves the stream unusable.
      if (clientSessionFailed(handler_)) break;
      if (connectionOverdue(session_, accepted, now)) break;
      // Idle: measured from the last request, whatever woke the poll (the
      // request may have read the clock after the loop did).
      const int32_t idle = int32_t(uint32_t(now) - lastActivity(handler_));
      if (heartbeat > 0 && idle > 0 && uint32_t(idle) > uint32_t(heartbeat) * 100) break;
    }
    releaseAllOpenDevices(handler_);
    freeRetiredEpollHandlers();
    activeClientTasks--;
  }
  freeEpollHandler(&handler_);
  // Requests the session will never serve (a client ended for reading too
  // slowly keeps sending): dropped, so that what was written to it still
  // arrives, followed by an orderly end.
  if (connection_ != nullptr) connection_->discardUnreadInput();
  connection_.reset();
}

}  // namespace zeq
