#include "usbserver/urb_reaping.h"

#include <errno.h>

#include <algorithm>

#include "core/epoll_handler.h"
#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"
#include "usbserver/read_ahead.h"
#include "usbserver/urb.h"
#include "usbserver/urb_completion.h"
#include "usbserver/urb_endpoint_queue.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

constexpr int kMaxReapsPerCallback = 64;

// A reaped bulk or interrupt IN sub-URB of |w|.
void reapIn(UsbDevice& d, sUrb* w, usbdevfs_urb* urb) {
  const int endpoint = w->endpoint;
  const int actual = std::max(0, std::min(urb->actual_length, urb->buffer_length));
  const bool more = w->next < w->count() && actual == urb->buffer_length;
  if (more) {
    if (int e = submitNextSubUrb(d, w)) {
      failTransfer(d, w, e);
      startWaiting(d, endpoint);
      return;
    }
    sendUrbCompletion(d, w, false, USTAT_DONE, 0, urb->buffer, actual);
    // A later sub-URB of this size takes a buffer of its own.
    d.returnBuffer(static_cast<uint8_t*>(urb->buffer), urb->buffer_length);
    urb->buffer = nullptr;
    return;
  }
  // The last piece, or a short one: the transfer ends here. The next
  // transfer of the endpoint goes to the device before this one's data go
  // out, so the device works on it meanwhile; it takes a buffer of its own,
  // and a failure of its start is answered after this completion, keeping
  // completions in request order.
  w->next = w->count();
  sUrb* following = getNextUrb(d, endpoint);
  const int error = following != nullptr ? submitNextSubUrb(d, following) : 0;
  sendUrbCompletion(d, w, true, USTAT_DONE, 0, urb->buffer, actual);
  deleteUrb(d, w);
  if (error != 0) failTransfer(d, following, error);
  startWaiting(d, endpoint);
}

}  // namespace

int handleReapedUrb(int index, usbdevfs_urb* urb) {
  UsbDevice& d = usbDevices[index];
  sUrb* w = urb != nullptr ? d.holdsUrb(urb->usercontext) : nullptr;
  if (w == nullptr) return 0;  // nothing of ours: no wrapper to touch
  const bool settled = (w->state & (URB_DONE | URB_DISCARDED)) != 0;
  if (!settled && (w->completed >= w->count() || urb != w->nextReapedSubUrb())) return -1;
  w->inFlight--;
  w->completed++;
  if (w->inFlight == 0) w->state &= ~uint32_t(URB_BUSY);
  const int endpoint = w->endpoint;
  if (settled) {
    // What waited behind it may now take its place on the endpoint.
    deleteUrb(d, w);
    startWaiting(d, endpoint);
    return 0;
  }
  if (w->state & URB_PREFETCHER) {
    reapReadAhead(d, w, urb);
    return 0;
  }
  if (urb->status != 0 && w->wireType != WIRE_INTERRUPT) {
    sendUrbCompletion(d, w, true, USTAT_FAILED, uint32_t(urb->status), nullptr, 0);
    w->state |= URB_ERROR;
    deleteUrb(d, w);
    startWaiting(d, endpoint);
    return 0;
  }
  if (w->isIso()) {
    const bool in = w->in, last = w->completed == w->count();
    if (in) {
      sendIsoInCompletion(d, w, urb, last);
    } else if (last) {
      sendUrbCompletion(d, w, true, USTAT_DONE, 0, nullptr, 0);
    }
    if (last) deleteUrb(d, w);
    if (in) runIsoIn(d, endpoint);
    return 0;
  }
  if (!w->in) {
    if (w->completed == w->count()) {
      sendUrbCompletion(d, w, true, USTAT_DONE, 0, nullptr, 0);
      freeUrb(d, w);
    }
    return 0;
  }
  reapIn(d, w, urb);
  return 0;
}

int cb_usbSrv(EpollHandler* watcher, uint32_t, int) {
  const int index = int(watcher->userData);
  if (!validDeviceIndex(index)) return 0;
  UsbDevice& d = usbDevices[index];
  if (d.fdWatcher != watcher || d.fd < 0) {
    retireEpollHandler(watcher);
    return 0;
  }
  // A device that completes every resubmit at once always has another URB
  // to reap: a bounded batch lets the thread read its clients' requests (an
  // abort among them) in between; the descriptor is level-triggered, so the
  // rest wakes this callback again.
  for (int reaped = 0; reaped < kMaxReapsPerCallback; reaped++) {
    void* urb = nullptr;
    if (usbfs().ioctl(d.fd, USBDEVFS_REAPURBNDELAY, &urb) == 0) {
      // An unexpected reap drops the device's descriptor from the set only.
      if (handleReapedUrb(index, static_cast<usbdevfs_urb*>(urb)) < 0) return -1;
      // A completion may have ended the use of the device.
      if (d.fdWatcher != watcher || d.fd < 0) return 0;
      continue;
    }
    if (errno != ENODEV) return 0;
    // The device has vanished: the owner hears it by notice 17. Whoever
    // first sees it reports the detachment; the record is emptied here,
    // so the kernel's remove event finds nothing left to report.
    bool reported = d.gone.exchange(1) != 0;
    releaseDeviceFromOwner(index, true);
    if (!reported) onDeviceDetached(d);
    d.clear();
    return 0;
  }
  return 0;
}

}  // namespace zeq
