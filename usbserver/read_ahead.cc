#include "usbserver/read_ahead.h"

#include <errno.h>

#include <algorithm>

#include "usbserver/quirks.h"
#include "usbserver/urb.h"
#include "usbserver/urb_completion.h"
#include "usbserver/urb_endpoint_queue.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

// Slow devices of this vendor overrun larger read-ahead transfers.
constexpr int kSmallReadAheadVendor = 0x07b3;
constexpr int kSmallReadAheadSize = 3072;

bool isReadAheadEndpoint(UsbDevice& d, const sUrb* urb) {
  return urb->in && urb->isBulk() && d.hasQuirk(QUIRK_READ_AHEAD);
}

// Starts read-ahead URBs on |endpoint| until kMaxReadAheadUrbs run or a
// start fails.
void startReadAhead(UsbDevice& d, int index, int endpoint) {
  d.readAheadSize = d.vendorId == kSmallReadAheadVendor ? kSmallReadAheadSize : d.readAheadSize;
  UsbRequestHeader none{};
  const uint8_t head[kUrbHeaderSize] = {uint8_t(index), uint8_t(d.port), uint8_t(endpoint), WIRE_BULK};
  for (int n = runningReadAheads(d, endpoint); n < kMaxReadAheadUrbs; n++) {
    NewUrb owned(d, index, none, head);
    usbdevfs_urb* u = owned->addSubUrb(0);
    if (u == nullptr) return;
    u->type = USBDEVFS_URB_TYPE_BULK;
    u->endpoint = uint8_t(endpoint);
    u->buffer_length = d.readAheadSize;
    u->usercontext = owned.get();
    owned->state = URB_PREFETCHER;
    sUrb* w = appendUrb(d, std::move(owned));
    if (submitNextSubUrb(d, w) != 0) {
      freeUrb(d, w);
      return;
    }
  }
}

// Hands queued read-ahead data to a waiting client wrapper, piece by piece
// as its sub-URBs would have come back. True when it was finished (and
// freed).
bool serveFromReadAhead(UsbDevice& d, sUrb* w) {
  auto found = d.readAheadQueue.find(w->endpoint);
  if (found == d.readAheadQueue.end()) return false;
  ReadAheadData& q = found->second;
  while (w->next < w->count()) {
    if (q.chunks.empty()) return false;
    const int piece = w->nextSubUrb()->buffer_length;
    int left = 0;
    for (int i = w->next; i < w->count(); i++) left += w->subUrb(i)->buffer_length;
    // A piece waits for enough data unless what is queued already ends
    // the transfer or the transfer is short anyway.
    if (q.bytes < piece && q.bytes < left && left > d.readAheadSize) return false;
    std::vector<uint8_t> data;
    while (int(data.size()) < piece && !q.chunks.empty()) {
      std::vector<uint8_t>& chunk = q.chunks.front();
      size_t take = std::min(chunk.size(), size_t(piece) - data.size());
      data.insert(data.end(), chunk.begin(), chunk.begin() + long(take));
      if (take == chunk.size()) {
        q.chunks.pop_front();
      } else {
        chunk.erase(chunk.begin(), chunk.begin() + long(take));
      }
      q.bytes -= int(take);
      d.queuedBytes -= int(take);
    }
    w->next++;
    w->completed++;
    const bool more = int(data.size()) == piece && w->next < w->count();
    sendUrbCompletion(d, w, !more, USTAT_DONE, 0, data.data(), int(data.size()));
    if (!more) {
      freeUrb(d, w);
      return true;
    }
  }
  return false;
}

bool waitsForReadAhead(const sUrb* w, int endpoint) {
  return w->endpoint == endpoint && (w->state & URB_PREFETCH_WAIT) && !(w->state & URB_DONE);
}

sUrb* firstReadAheadWaiter(UsbDevice& d, int endpoint) {
  for (auto& w : d.urbList) {
    if (waitsForReadAhead(w.get(), endpoint)) return w.get();
  }
  return nullptr;
}

// Serves the waiting wrappers of |endpoint| in their order.
void serveWaiting(UsbDevice& d, int endpoint) {
  for (;;) {
    sUrb* waiting = firstReadAheadWaiter(d, endpoint);
    if (waiting == nullptr || !serveFromReadAhead(d, waiting)) return;
  }
}

// The last read-ahead URB of |endpoint| ended with |error| (a negative
// errno): the transfers waiting for its data would wait for ever, so they
// end with that error, as their own URBs would have. Queued data stay for
// the next request.
void failReadAheadWaiters(UsbDevice& d, int endpoint, int error) {
  if (runningReadAheads(d, endpoint) > 0) return;
  std::vector<sUrb*> waiting;
  for (auto& w : d.urbList) {
    if (waitsForReadAhead(w.get(), endpoint)) waiting.push_back(w.get());
  }
  const uint32_t status = error == -ENODEV ? USTAT_GONE : USTAT_FAILED;
  for (sUrb* w : waiting) {
    sendUrbCompletion(d, w, true, status, negativeErrno(-error), nullptr, 0);
    w->state |= URB_ERROR;
    deleteUrb(d, w);
  }
}

}  // namespace

int runningReadAheads(UsbDevice& d, int endpoint) {
  int n = 0;
  for (auto& w : d.urbList) {
    if (w->endpoint == endpoint && (w->state & URB_PREFETCHER) && !(w->state & URB_DONE)) n++;
  }
  return n;
}

bool serveByReadAhead(UsbDevice& d, int index, sUrb* urb) {
  if (!isReadAheadEndpoint(d, urb)) return false;
  const int endpoint = urb->endpoint;
  startReadAhead(d, index, endpoint);
  if (runningReadAheads(d, endpoint) == 0) return false;
  // Transfers that went to the device itself while read-ahead could not
  // start and still wait their turn would wait behind it for ever, and its
  // data would pass them by: they take their data from it too.
  for (auto& w : d.urbList) {
    if (w->endpoint == endpoint && w->state == URB_PREPARED) w->state = URB_PREFETCH_WAIT;
  }
  serveWaiting(d, endpoint);
  return true;
}

// An empty answer is asked again only while a client waits: a device that
// answers at once with nothing would otherwise keep the owner's thread
// reaping and resubmitting for ever; the next bulk-IN request starts
// read-ahead again. An error ends the URB.
void reapReadAhead(UsbDevice& d, sUrb* w, usbdevfs_urb* u) {
  const int endpoint = w->endpoint;
  if (u->status != 0) {
    const int error = u->status;
    freeUrb(d, w);
    failReadAheadWaiters(d, endpoint, error);
    return;
  }
  const int actual = std::max(0, std::min(u->actual_length, u->buffer_length));
  if (actual > 0) {
    d.queueReadAhead(endpoint, static_cast<const uint8_t*>(u->buffer), actual);
    serveWaiting(d, endpoint);
  }
  // Nobody waits: an empty answer would only be asked again at once, and a
  // device that keeps sending would fill the board's memory. The URB ends;
  // the next request of the endpoint starts read-ahead again.
  if ((actual == 0 || d.readAheadBytes(endpoint) >= kMaxReadAheadQueued) &&
      firstReadAheadWaiter(d, endpoint) == nullptr) {
    freeUrb(d, w);
    return;
  }
  w->next = 0;
  w->completed = 0;
  if (int e = submitNextSubUrb(d, w)) {
    freeUrb(d, w);
    failReadAheadWaiters(d, endpoint, -e);
  }
}

void UsbDevice::queueReadAhead(int endpoint, const uint8_t* data, int length) {
  if (length <= 0) return;
  ReadAheadData& q = readAheadQueue[endpoint];
  q.chunks.emplace_back(data, data + length);
  q.bytes += length;
  queuedBytes += length;
}

int UsbDevice::readAheadBytes(int endpoint) const {
  auto it = readAheadQueue.find(endpoint);
  return it == readAheadQueue.end() ? 0 : it->second.bytes;
}

void UsbDevice::flushReadAhead() {
  readAheadQueue.clear();
  queuedBytes = 0;
}

}  // namespace zeq
