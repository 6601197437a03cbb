// Opening and closing a device over the client protocol: the device list
// with its key status, open with the key proof, the take-over from another
// client, the ID filter and encryption checks and the usbfs open; close
// with its reset or port power-cycle.
#include <errno.h>
#include <string.h>

#include <vector>

#include "core/connection.h"
#include "core/epoll_handler.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "core/task.h"
#include "params/product_info.h"
#include "usbserver/client_requests.h"
#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"
#include "usbserver/port_access.h"
#include "usbserver/urb_reaping.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

constexpr int kTakeOverAttempts = 3;
constexpr int kPreResetTicks = 100;
constexpr int kOpenPayload = 34;
constexpr int kOpenKeyPayload = 54;

bool ownedByCaller(int index) {
  return usbDevices[index].state == USB_IN_USE && deviceOwnerTaskId(index) == currentTaskId();
}

// After a failed open: a device the requester held is released fully (its
// use has ended: report, owner cleared, state 2); one nobody holds loses
// what the attempt opened; another client's device is left alone.
void failedOpenCleanup(int index) {
  if (!validDeviceIndex(index)) return;
  UsbDevice& d = usbDevices[index];
  if (ownedByCaller(index)) {
    releaseDeviceFromOwner(index, false);
    d.finishRemoval();
  } else if (d.state != USB_IN_USE && deviceOwnerTaskId(index) < 0) {
    dropDeviceIo(d);
  }
}

int failOpen(EpollHandler* handler, const UsbRequestHeader& request, int index, uint32_t status,
             uint32_t error) {
  int result = sendReply(handler, request, status, error);
  failedOpenCleanup(index);
  return result;
}

// The device's time to come back from its reset, whole: a task message
// that ends the task's wait early (a saved setting) must not shorten it.
void pauseAfterReset(Task* self) {
  const uint64_t start = monotonicNowMs();
  for (int left = remainingMs(kPreResetTicks, start); left > 0; left = remainingMs(kPreResetTicks, start)) {
    self->wait((left + 9) / 10);
  }
}

void setTransferLimits() {
  int speed = 0;
  bool fast = productInfo().hw_project == 307 && mainInterface != nullptr &&
              mainInterface->linkSpeedAbove1000(&speed) > 0;
  maxUrbIn = fast ? 0x20000 : 0x10000;
  maxUrbOut = fast ? 0x18000 : 0x10000;
}

}  // namespace

int handleDeviceList(EpollHandler* handler, const UsbRequestHeader& request) {
  std::vector<uint8_t> block;
  KeyBlockKind kind = KEYBLOCK_INVALID;
  if (request.length > 0 && request.length <= uint32_t(kMaxKeyBlock)) {
    block.resize(request.length);
    if (!readPayload(handler, block.data(), int(block.size()))) return -1;
    kind = keyBlockKind(block.data(), int(block.size()));
    if (kind == KEYBLOCK_INVALID) return -1;
  }
  const bool hide = settings().isTrue("tql_hide");
  const uint32_t nonce = clientNonce(handler);
  std::vector<uint8_t> payload(3);
  int count = 0;
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    UsbDevice& d = usbDevices[i];
    UsbDeviceLock lock(d, "publish_device_descriptors");
    if (d.state > USB_PROBING && d.port >= 1 && d.port <= 20 && portInClientVlan(d.port, handler)) {
      int key = checkPortKey(d.port, nonce, kind == KEYBLOCK_SHA1, block.empty() ? nullptr : block.data());
      if (key >= 0 || !hide) {
        uint8_t entry[kDeviceListEntrySize];
        encodeDeviceListEntry(entry, i, d.port, d.speed, key == 0 ? 0 : key < 0 ? 1 : 2,
                              d.deviceDescriptor);
        payload.insert(payload.end(), entry, entry + sizeof entry);
        count++;
      }
    }
  }
  payload[0] = uint8_t(count);
  writeBe16(payload.data() + 1, uint16_t(count * kDeviceListEntrySize));
  return sendReply(handler, request, USTAT_DONE, 0, payload.data(), int(payload.size()));
}

int handleOpenDevice(EpollHandler* handler, const UsbRequestHeader& request) {
  const bool withKey = request.type == UMSG_OPEN_DEVICE_KEY;
  uint8_t ask[kOpenKeyPayload];
  if (!readPayload(handler, ask, withKey ? kOpenKeyPayload : kOpenPayload)) {
    return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  }
  const int index = ask[0], port = ask[1];
  // The user name ends at 32 bytes whatever the client sent.
  char user[33];
  memcpy(user, ask + 2, 32);
  user[32] = '\0';
  if (!deviceSlotValid(index, port)) return failOpen(handler, request, index, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[index];

  // A one-entry SHA-1 key block with the request's digest, or none.
  uint8_t block[4 + kShaKeyEntrySize] = {'Z', 'E', 'q', 0};
  if (withKey) {
    block[3] = 1;
    writeBe16(block + 4, uint16_t(port));
    memcpy(block + 6, ask + 34, 20);
  }
  const int key = checkPortKey(port, clientNonce(handler), true, block);
  if (key < 0) return failOpen(handler, request, index, USTAT_FAILED, UERR_NO_DEVICE);

  // The take-over comes before the ID filter and encryption checks: a
  // requester they refuse still ends the other client's use.
  const bool reopen = ownedByCaller(index);
  if (reopen) {
    dropDeviceIo(d);
  } else if (d.state == USB_IN_USE && !requestDeviceRelease(index, RELEASE_TAKE_OVER, kOwnerRequestTicks)) {
    return sendReply(handler, request, USTAT_FAILED, EBUSY);
  }
  if (!idFilterPasses(index, port)) return failOpen(handler, request, index, USTAT_REFUSED, UERR_ID_FILTER);
  if (settings().isTrue("tql_sec") && !clientHasTls(handler)) {
    return failOpen(handler, request, index, USTAT_REFUSED, UERR_ENCRYPTION_REQUIRED);
  }

  // The holder's open may have been finishing while the checks ran (its
  // reply goes out before it marks the device in use): take it over now.
  // Every reply goes out after lock.unlock(): no writes under the mutex.
  UsbDeviceLock lock(d, "open");
  for (int attempt = 0;; attempt++) {
    if (!deviceSlotValid(index, port)) {
      lock.unlock();
      return failOpen(handler, request, index, USTAT_FAILED, UERR_NO_DEVICE);
    }
    if (d.state != USB_IN_USE || ownedByCaller(index)) break;
    lock.unlock();
    if (attempt >= kTakeOverAttempts || !requestDeviceRelease(index, RELEASE_TAKE_OVER, kOwnerRequestTicks)) {
      return sendReply(handler, request, USTAT_FAILED, EBUSY);
    }
    lock.lock();
  }
  if (d.fd >= 0) {
    lock.unlock();
    return failOpen(handler, request, index, USTAT_FAILED, UERR_WRONG_STATE);
  }
  if (!d.open(2)) {
    int error = errno;
    lock.unlock();
    return failOpen(handler, request, index, USTAT_FAILED, uint32_t(error));
  }
  if (!reopen && portPrereset(port)) {
    usbfs().ioctl(d.fd, USBDEVFS_RESET, nullptr);
    d.close();
    if (Task* self = currentTask()) pauseAfterReset(self);
    if (!d.open(2)) {
      int error = errno;
      lock.unlock();
      return failOpen(handler, request, index, USTAT_FAILED, uint32_t(error));
    }
  }
  Task* self = currentTask();
  EpollHandler* watcher =
      self ? newEpollHandler(self->epollFd(), self, nullptr, d.fd, cb_usbSrv) : nullptr;
  if (watcher == nullptr) {
    lock.unlock();
    return failOpen(handler, request, index, USTAT_FAILED, UERR_NO_MEMORY);
  }
  setEpollUserData(watcher, uintptr_t(index));
  enableEpollOut(watcher);
  takeDeviceOwnership(index, handler, watcher);
  d.keyIndex = key;
  d.isoFragments = (request.word0 & 0x100) ? 1 : 0;
  lock.unlock();
  // Answered once the mutex is let go: nobody waits for a connection's
  // writes while holding a device mutex. Nothing of the device reaches the
  // client before: its completions are reaped by this thread.
  int result = sendReply(handler, request, USTAT_DONE, 0);
  if (!reopen) onDeviceConnectedToUser(index, user[0] != '\0' ? user : nullptr);
  setTransferLimits();
  return result;
}

int handleCloseDevice(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[2];
  if (!readPayload(handler, ask, sizeof ask)) return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
  const int index = ask[0], port = ask[1];
  if (!deviceSlotValid(index, port)) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  // Any client may close a device; another client's is closed by its own
  // thread at this one's request. When that thread does not take the
  // request up in time, nothing was closed and the reply says so.
  int holder = deviceOwnerTaskId(index);
  if (usbDevices[index].state == USB_IN_USE && holder >= 0 && holder != currentTaskId()) {
    if (!requestDeviceRelease(index, RELEASE_CLOSE, kOwnerRequestTicks)) {
      return sendReply(handler, request, USTAT_FAILED, EBUSY);
    }
  } else {
    closeOwnedDevice(index);
  }
  return sendReply(handler, request, USTAT_DONE, 0);
}

}  // namespace zeq
