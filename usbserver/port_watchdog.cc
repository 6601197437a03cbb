#include "usbserver/device_table.h"
#include "usbserver/port_watchdog.h"

#include <string.h>
#include <sys/uio.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/ticks.h"
#include "params/ptable.h"
#include "usbserver/client_protocol.h"
#include "usbserver/device_reports.h"
#include "usbserver/port_access.h"
#include "usbserver/port_numbering.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

constexpr int kKeyForEver = 1000;
// A key end is announced this many seconds ahead.
constexpr int kKeyWarningSeconds = 300;

std::mutex sinkMutex;
std::function<void(EpollHandler*, const uint8_t*, int)> noticeSink;

std::atomic<bool> watchdogBusy{false};

Param* indexed(const char* prefix, int index) {
  return paramTable().findParam(prefix, int(strlen(prefix)), uint32_t(index));
}

bool presentOnPort(const UsbDevice& d, int port) {
  return d.state >= USB_AVAILABLE && d.port == port;
}

// Step 1 of a pass for a record of a "tout" port.
void checkAccessTimeout(UsbDevice& d, uint64_t now) {
  Param* mode = indexed("tql_accctrl_", d.port);
  Param* minutes = indexed("tql_tout_", d.port);
  if (mode == nullptr || minutes == nullptr || mode->text() != "tout") return;
  int64_t elapsed = (int64_t(now) - int64_t(d.openTicks) + 50) / 100;
  int64_t left = 60 * int64_t(minutes->getInt()) - elapsed;
  if (d.accessSecondsLeft < 0) {
    d.accessSecondsLeft = int(left);
    sendAccessNotice(d, ACCESS_TIMEOUT_STARTED, uint32_t(left));
  }
  if (left < 1) deactivatePortDevices(d.port, ACCESS_TIMEOUT_ENDED);
}

// Step 2: the end of the validity of the key the record was opened with.
void checkKeyValidity(int index, const struct tm& local) {
  UsbDevice& d = usbDevices[index];
  int key = d.keyIndex;
  if (key == 0 || key == kKeyForEver) return;
  // A product without the key feature hides the validity: no limit.
  Param* valid = indexed("tql_pkvalid_", key);
  Param* alive = indexed("tql_pkalive_", key);
  if (valid == nullptr || alive == nullptr || valid->text() == "ever") return;
  int w = keyValidityWindowAt(alive->text().c_str(), valid->text() == "week", local);
  int left = d.accessSecondsLeft;
  if (w > kKeyWarningSeconds || !((w > 0 && left < 1) || (w == 0 && left != 0))) return;
  const int port = d.port;
  for (int i = index; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    if (usbDevices[i].port == port) usbDevices[i].accessSecondsLeft = w;
  }
  if (w > 0) {
    sendAccessNotice(d, ACCESS_KEY_ENDS_SOON, uint32_t(w));
  } else {
    deactivatePortDevices(port, ACCESS_KEY_ENDED);
  }
}

}  // namespace

void encodeAccessNotice(uint8_t out[kAccessNoticeSize], int index, int port, int code,
                        uint32_t value) {
  UsbNoticeHeader{UMSG_ACCESS_NOTICE, 8}.encode(out);
  out[16] = uint8_t(index);
  out[17] = uint8_t(port);
  out[18] = uint8_t(code);
  out[19] = UMSG_ACCESS_NOTICE;
  writeBe32(out + 20, value);
}

int sendAccessNotice(UsbDevice& d, int code, uint32_t value) {
  // Under the device mutex: the owner lets the record go under it too, so
  // its connection cannot end meanwhile. The notice is not written here:
  // no thread waits for a connection's writes while it holds a device
  // mutex, so the owner's own thread writes it.
  UsbDeviceLock lock(d, "sendAccessNotice");
  if (!lock) return 0;
  EpollHandler* owner = d.owner;
  int sent = 0;
  if (owner != nullptr) {
    uint8_t message[kAccessNoticeSize];
    encodeAccessNotice(message, d.index(), d.port, code, value);
    std::function<void(EpollHandler*, const uint8_t*, int)> sink;
    {
      std::lock_guard<std::mutex> lock(sinkMutex);
      sink = noticeSink;
    }
    if (sink) {
      sink(owner, message, int(sizeof message));
    } else {
      queueClientNotice(owner, message, int(sizeof message));
    }
    sent = 1;
  }
  return sent;
}

bool deactivatePortDevices(int port, int code) {
  bool found = false;
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    UsbDevice& d = usbDevices[i];
    if (!presentOnPort(d, port)) continue;
    UsbDeviceLock lock(d, "deactivatePortDevices");
    if (presentOnPort(d, port)) {
      found = true;
      // A record already on its way to a reset was reported when it was
      // marked: reporting it again would duplicate the release.
      if (d.state == USB_IN_USE && !d.resetPending) {
        onDeviceReleasedByUser(i);
        sendAccessNotice(d, code, 0);
      }
      d.resetPending = 1;
    }
  }
  return found;
}

bool deactivatePort(int port) {
  if (port < 1 || port > usbPortCount()) return false;
  return deactivatePortDevices(port, ACCESS_PORT_DEACTIVATED);
}

void portAccessWatchdogAt(uint64_t now, const struct tm& local) {
  if (watchdogBusy.exchange(true)) return;
  for (int i = 0; i < maxDevices && i < kUsbDeviceTableSize; i++) {
    UsbDevice& d = usbDevices[i];
    // A record waiting for its owner's reset was ended already.
    if (d.state != USB_IN_USE || d.resetPending) continue;
    if (d.port < 1 || d.port > usbPortCount()) continue;
    checkAccessTimeout(d, now);
    if (d.resetPending) continue;
    checkKeyValidity(i, local);
  }
  watchdogBusy = false;
}

void portAccessWatchdog() {
  time_t seconds = time(nullptr);
  struct tm local;
  localtime_r(&seconds, &local);
  portAccessWatchdogAt(nowTicks(), local);
}

void setAccessNoticeSinkForTest(
    std::function<void(EpollHandler* owner, const uint8_t* message, int length)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  noticeSink = std::move(sink);
}

}  // namespace zeq
