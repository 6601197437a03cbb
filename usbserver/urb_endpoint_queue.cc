#include "usbserver/urb_endpoint_queue.h"

#include <errno.h>

#include <vector>

#include "usbserver/urb.h"
#include "usbserver/urb_completion.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

// Isochronous IN keeps two sub-URBs in flight on an endpoint so that no
// frame goes unasked, and no more, so that transfers complete in the order
// they were asked.
constexpr int kIsoInFlight = 2;

bool endpointBusy(UsbDevice& d, int endpoint, const sUrb* except) {
  for (auto& p : d.urbList) {
    const sUrb* w = p.get();
    if (w != except && w->endpoint == endpoint && (w->state & URB_BUSY) && !(w->state & URB_DONE)) return true;
  }
  return false;
}

}  // namespace

int submitNextSubUrb(UsbDevice& d, sUrb* w) {
  usbdevfs_urb& u = *w->nextSubUrb();
  if (u.buffer == nullptr && u.buffer_length > 0) {
    u.buffer = d.takeBuffer(u.buffer_length);
    if (u.buffer == nullptr) return ENOMEM;
  }
  if (d.fd < 0) return ENODEV;
  if (usbfs().ioctl(d.fd, USBDEVFS_SUBMITURB, &u) != 0) return errno != 0 ? errno : EIO;
  if (!w->in) urbSentKiB += transferKiB(u.buffer_length);
  w->next++;
  w->inFlight++;
  w->state |= URB_BUSY;
  return 0;
}

void failTransfer(UsbDevice& d, sUrb* w, int error) {
  sendUrbCompletion(d, w, true, error == ENODEV ? USTAT_GONE : USTAT_FAILED, negativeErrno(error), nullptr, 0);
  w->state |= URB_ERROR | (error == ENODEV ? uint32_t(URB_ABORT) : 0u);
  deleteUrb(d, w);
}

int cntUrbs(UsbDevice& d, int endpoint) {
  int n = 0;
  for (auto& w : d.urbList) {
    if (w->endpoint == endpoint) n += w->inFlight;
  }
  return n;
}

sUrb* getNextUrb(UsbDevice& d, int endpoint) {
  for (auto& p : d.urbList) {
    sUrb* w = p.get();
    if (w->endpoint == endpoint && w->isBulk() && w->state == URB_PREPARED && w->next < w->count()) {
      return endpointBusy(d, endpoint, w) ? nullptr : w;
    }
  }
  return nullptr;
}

void startIn(UsbDevice& d, sUrb* w) {
  if (int e = submitNextSubUrb(d, w)) failTransfer(d, w, e);
}

void startNextBulkIn(UsbDevice& d, int endpoint) {
  for (;;) {
    sUrb* waiting = getNextUrb(d, endpoint);
    if (waiting == nullptr) return;
    startIn(d, waiting);
    if (waiting == d.holdsUrb(waiting) && (waiting->state & URB_BUSY)) return;
  }
}

void runIsoIn(UsbDevice& d, int endpoint) {
  std::vector<sUrb*> queue;
  for (auto& p : d.urbList) {
    sUrb* w = p.get();
    if (w->endpoint == endpoint && w->isIso() && w->in && !(w->state & kUrbSettled) && w->next < w->count()) {
      queue.push_back(w);
    }
  }
  for (sUrb* w : queue) {
    bool failed = false;
    while (!failed && w->next < w->count() && cntUrbs(d, endpoint) < kIsoInFlight) {
      if (int e = submitNextSubUrb(d, w)) {
        failTransfer(d, w, e);  // may free it
        failed = true;
      }
    }
    if (!failed && w->next < w->count()) return;
  }
}

void startWaiting(UsbDevice& d, int endpoint) {
  if (!(endpoint & USB_DIR_IN)) return;
  startNextBulkIn(d, endpoint);
  runIsoIn(d, endpoint);
}

}  // namespace zeq
