// URB forwarding: splitting, submission, reaping, completions, abort and
// unlink of client transfers, and the control transfers of the submit
// request.
#include "usbserver/urb_forwarding.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include <algorithm>

#include "core/epoll_handler.h"
#include "usbserver/quirks.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usb_srvosd.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

constexpr int kControlTimeoutMs = 1000;
constexpr int kSetupSize = 8;
// String indexes above this one (the 0xEE of some hosts' probes among them)
// are never asked of the device.
constexpr int kMaxAskedStringIndex = 237;
// Status 2 of an aborted transfer carries EPIPE.
constexpr uint32_t kAbortError = 32;

uint32_t negativeErrno(int error) { return uint32_t(-(error != 0 ? error : 1)); }

bool isOwner(const UsbDevice& d, EpollHandler* handler) {
  return d.state == USB_IN_USE && d.owner == handler;
}

ClientUrb* findWrapper(UsbDevice& d, const void* candidate) {
  for (auto& w : d.urbList) {
    if (w.get() == candidate) return static_cast<ClientUrb*>(w.get());
  }
  return nullptr;
}

void eraseWrapper(UsbDevice& d, ClientUrb* w) {
  d.muxIn("sUrb");
  d.urbList.remove_if([w](const std::unique_ptr<UrbWrapper>& p) { return p.get() == w; });
  d.muxOut();
}

// Frees |w| once nothing of it is in flight; true when it was freed.
bool eraseWhenIdle(UsbDevice& d, ClientUrb* w) {
  if (w->inFlight > 0) return false;
  eraseWrapper(d, w);
  return true;
}

// Discards the in-flight sub-URBs; they still come back through the reap.
void discardInFlight(UsbDevice& d, ClientUrb* w) {
  for (int i = w->completed; i < w->next && d.fd >= 0; i++) {
    usbfs().ioctl(d.fd, USBDEVFS_DISCARDURB, w->sub(i));
  }
  w->state |= URB_DISCARDED;
}

// One completion (final 0x1008 or partial 0x101c) with its data.
void sendCompletion(UsbDevice& d, ClientUrb* w, bool final, uint32_t status, uint32_t error,
                    const void* data, int length) {
  if (w->state & URB_DONE) return;
  if (w->in) urbReceivedKiB += transferKiB(length);
  if (final) w->state |= URB_DONE;
  EpollHandler* owner = d.owner;
  if (owner == nullptr) return;
  uint8_t header[kReplyHeaderSize];
  encodeReplyHeader(header, w->word0, final ? UMSG_SUBMIT_URB + UMSG_REPLY : UMSG_URB_PARTIAL, w->id,
                    uint32_t(length), status, error);
  struct iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(data), size_t(length)}};
  sendClientMessage(owner, parts, length > 0 ? 2 : 1);
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The completion of one isochronous IN sub-URB: a descriptor per packet,
// then the packets' data moved together (each packet starts in the buffer
// at the sum of the requested lengths before it).
void sendIsoInCompletion(UsbDevice& d, ClientUrb* w, usbdevfs_urb* u, bool final) {
  if (w->state & URB_DONE) return;
  if (final) w->state |= URB_DONE;
  EpollHandler* owner = d.owner;
  if (owner == nullptr) return;
  const int n = u->number_of_packets;
  std::vector<uint8_t> descriptors(size_t(n) * kIsoDescriptorSize);
  uint8_t* data = static_cast<uint8_t*>(u->buffer);
  uint32_t from = 0, to = 0;
  for (int k = 0; k < n; k++) {
    const usbdevfs_iso_packet_desc& f = u->iso_frame_desc[k];
    const uint32_t actual = std::min(f.actual_length, f.length);
    if (data != nullptr && actual > 0 && to != from) memmove(data + to, data + from, actual);
    uint8_t* e = &descriptors[size_t(k) * kIsoDescriptorSize];
    putLe32(e, f.status);
    putLe32(e + 4, to);
    putLe32(e + 8, actual);
    putLe32(e + 12, 0x12345678);
    from += f.length;
    to += actual;
  }
  urbReceivedKiB += transferKiB(int(to));
  uint8_t header[kReplyHeaderSize];
  const uint32_t word0 = uint32_t(n) << 8 | (w->word0 & 0xff);
  const uint32_t length = uint32_t(descriptors.size()) + to;
  encodeReplyHeader(header, word0, final ? UMSG_SUBMIT_URB + UMSG_REPLY : UMSG_URB_PARTIAL, w->id, length,
                    USTAT_DONE, 0);
  struct iovec parts[3] = {{header, sizeof header},
                           {descriptors.data(), descriptors.size()},
                           {data, size_t(to)}};
  sendClientMessage(owner, parts, to > 0 ? 3 : 2);
}

// Submits the next sub-URB: 0, or the errno of the failure.
int submitNext(UsbDevice& d, ClientUrb* w) {
  usbdevfs_urb& u = *w->sub(w->next);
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

// A submit that failed ends the transfer at once; what is in flight is
// discarded and the wrapper freed when it has come back.
void failTransfer(UsbDevice& d, ClientUrb* w, int error) {
  sendCompletion(d, w, true, error == ENODEV ? USTAT_GONE : USTAT_FAILED, negativeErrno(error), nullptr, 0);
  w->state |= URB_ERROR | (error == ENODEV ? uint32_t(URB_ABORT) : 0u);
  discardInFlight(d, w);
  eraseWhenIdle(d, w);
}

bool endpointBusy(UsbDevice& d, int endpoint, const ClientUrb* except) {
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (w != except && w->endpoint == endpoint && (w->state & URB_BUSY) && !(w->state & URB_DONE)) return true;
  }
  return false;
}

// Sub-URBs of |endpoint| with the device, discarded ones included: they
// still occupy the endpoint until they come back.
int endpointInFlight(UsbDevice& d, int endpoint) {
  int n = 0;
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (w->endpoint == endpoint) n += w->inFlight;
  }
  return n;
}

// A transfer that already has its answer, or will never get one.
constexpr uint32_t kSettled = URB_DONE | URB_DISCARDED | URB_ERROR | URB_ABORT;

// Starts an IN wrapper: a bulk one keeps one sub-URB in flight, the
// others submit their single sub-URB.
void startIn(UsbDevice& d, ClientUrb* w) {
  if (int e = submitNext(d, w)) failTransfer(d, w, e);
}

// The first bulk-IN transfer of |endpoint| that waits for its turn, when
// no other is busy on it: nullptr when none may start now.
ClientUrb* waitingBulkIn(UsbDevice& d, int endpoint) {
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (w->endpoint == endpoint && w->wireType == WIRE_BULK && w->state == URB_PREPARED &&
        w->next < w->count()) {
      return endpointBusy(d, endpoint, w) ? nullptr : w;
    }
  }
  return nullptr;
}

// Bulk IN: the first waiting transfer of the endpoint starts once no other
// is busy on it.
void startNextBulkIn(UsbDevice& d, int endpoint) {
  for (;;) {
    ClientUrb* waiting = waitingBulkIn(d, endpoint);
    if (waiting == nullptr) return;
    startIn(d, waiting);
    if (waiting == findWrapper(d, waiting) && (waiting->state & URB_BUSY)) return;
  }
}

// Isochronous IN keeps two sub-URBs in flight on an endpoint so that no
// frame goes unasked, and no more, so that transfers complete in the order
// they were asked: the oldest transfer with sub-URBs left is served first;
// later ones wait behind it.
constexpr int kIsoInFlight = 2;

void runIsoIn(UsbDevice& d, int endpoint) {
  std::vector<ClientUrb*> queue;
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (w->endpoint == endpoint && w->wireType == WIRE_ISO && w->in && !(w->state & kSettled) &&
        w->next < w->count()) {
      queue.push_back(w);
    }
  }
  for (ClientUrb* w : queue) {
    bool failed = false;
    while (!failed && w->next < w->count() && endpointInFlight(d, endpoint) < kIsoInFlight) {
      if (int e = submitNext(d, w)) {
        failTransfer(d, w, e);  // may free it
        failed = true;
      }
    }
    if (!failed && w->next < w->count()) return;
  }
}

// Whatever waits on IN |endpoint| starts as far as the endpoint allows.
void startWaiting(UsbDevice& d, int endpoint) {
  if (!(endpoint & 0x80)) return;
  startNextBulkIn(d, endpoint);
  runIsoIn(d, endpoint);
}

constexpr int kMaxReadAheadUrbs = 8;
// Read-ahead data an endpoint may hold for requests still to come.
constexpr int kMaxReadAheadQueued = 256 * 1024;

bool isReadAheadEndpoint(UsbDevice& d, int wireType, int endpoint) {
  return wireType == WIRE_BULK && (endpoint & 0x80) && d.hasQuirk(QUIRK_READ_AHEAD);
}

int runningReadAheads(UsbDevice& d, int endpoint) {
  int n = 0;
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (w->endpoint == endpoint && (w->state & URB_PREFETCHER) && !(w->state & URB_DONE)) n++;
  }
  return n;
}

ClientUrb* append(UsbDevice& d, std::unique_ptr<ClientUrb> w);

// Starts read-ahead URBs on |endpoint| until kMaxReadAheadUrbs run or a
// start fails.
void startReadAhead(UsbDevice& d, int index, int endpoint) {
  d.readAheadSize = d.vendorId == 0x07b3 ? 3072 : d.readAheadSize;
  RequestHeader none{};
  const uint8_t head[kUrbHeaderSize] = {uint8_t(index), uint8_t(d.port), uint8_t(endpoint), WIRE_BULK};
  for (int n = runningReadAheads(d, endpoint); n < kMaxReadAheadUrbs; n++) {
    auto owned = std::make_unique<ClientUrb>(&d, index, none, head);
    usbdevfs_urb* u = owned->addSub(0);
    if (u == nullptr) return;
    u->type = USBDEVFS_URB_TYPE_BULK;
    u->endpoint = uint8_t(endpoint);
    u->buffer_length = d.readAheadSize;
    u->usercontext = owned.get();
    owned->state = URB_PREFETCHER;
    ClientUrb* w = append(d, std::move(owned));
    if (submitNext(d, w) != 0) {
      eraseWrapper(d, w);
      return;
    }
  }
}

// Hands queued read-ahead data to a waiting client wrapper, piece by piece
// as its sub-URBs would have come back. True when it was finished (and
// freed).
bool serveFromReadAhead(UsbDevice& d, ClientUrb* w) {
  auto found = d.readAheadQueue.find(w->endpoint);
  if (found == d.readAheadQueue.end()) return false;
  ReadAheadData& q = found->second;
  while (w->next < w->count()) {
    if (q.chunks.empty()) return false;
    const int piece = w->sub(w->next)->buffer_length;
    int left = 0;
    for (int i = w->next; i < w->count(); i++) left += w->sub(i)->buffer_length;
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
    sendCompletion(d, w, !more, USTAT_DONE, 0, data.data(), int(data.size()));
    if (!more) {
      eraseWrapper(d, w);
      return true;
    }
  }
  return false;
}

bool waitsForReadAhead(const ClientUrb* w, int endpoint) {
  return w->endpoint == endpoint && (w->state & URB_PREFETCH_WAIT) && !(w->state & URB_DONE);
}

ClientUrb* firstReadAheadWaiter(UsbDevice& d, int endpoint) {
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (waitsForReadAhead(w, endpoint)) return w;
  }
  return nullptr;
}

// Serves the waiting wrappers of |endpoint| in their order.
void serveWaiting(UsbDevice& d, int endpoint) {
  for (;;) {
    ClientUrb* waiting = firstReadAheadWaiter(d, endpoint);
    if (waiting == nullptr || !serveFromReadAhead(d, waiting)) return;
  }
}

// The last read-ahead URB of |endpoint| ended with |error| (a negative
// errno): the transfers waiting for its data would wait for ever, so they
// end with that error, as their own URBs would have. Queued data stay for
// the next request.
void failReadAheadWaiters(UsbDevice& d, int endpoint, int error) {
  if (runningReadAheads(d, endpoint) > 0) return;
  std::vector<ClientUrb*> waiting;
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (waitsForReadAhead(w, endpoint)) waiting.push_back(w);
  }
  const uint32_t status = error == -ENODEV ? USTAT_GONE : USTAT_FAILED;
  for (ClientUrb* w : waiting) {
    sendCompletion(d, w, true, status, negativeErrno(-error), nullptr, 0);
    w->state |= URB_ERROR;
    eraseWhenIdle(d, w);
  }
}

// A reaped read-ahead URB: its data queued, waiting wrappers served, and
// the URB submitted again. An empty answer is asked again only while a
// client waits: a device that answers at once with nothing would otherwise
// keep the owner's thread reaping and resubmitting for ever; the next
// bulk-IN request starts read-ahead again. An error ends the URB.
void reapReadAhead(UsbDevice& d, ClientUrb* w, usbdevfs_urb* u) {
  const int endpoint = w->endpoint;
  if (u->status != 0) {
    const int error = u->status;
    eraseWrapper(d, w);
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
    eraseWrapper(d, w);
    return;
  }
  w->next = 0;
  w->completed = 0;
  if (int e = submitNext(d, w)) {
    eraseWrapper(d, w);
    failReadAheadWaiters(d, endpoint, -e);
  }
}

ClientUrb* append(UsbDevice& d, std::unique_ptr<ClientUrb> w) {
  ClientUrb* raw = w.get();
  d.muxIn("sUrb");
  d.urbList.push_back(std::move(w));
  d.muxOut();
  return raw;
}

// A control transfer, answered at once.
int controlTransfer(EpollHandler* handler, const RequestHeader& request, UsbDevice& d, uint32_t inLength,
                    uint32_t outLength) {
  if (outLength < kSetupSize || outLength > kMaxSingleUrbBytes || inLength > kMaxSingleUrbBytes) {
    if (!skipPayload(handler, outLength)) return -1;
    return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE), 0;
  }
  std::vector<uint8_t> out(outLength);
  if (!readPayload(handler, out.data(), int(outLength))) return -1;
  const int requestType = out[0], bRequest = out[1];
  const int value = readBe16(&out[2]), index = readBe16(&out[4]), wLength = readBe16(&out[6]);
  const int outData = int(outLength) - kSetupSize;
  const bool owner = isOwner(d, handler) && d.fd >= 0;
  const bool inTransfer = (requestType & 0x80) != 0;
  // The device writes at most the client's IN length.
  const int wanted = std::min(wLength, int(inLength));
  std::vector<uint8_t> data(size_t(std::max(wanted, 0)));

  if (owner && requestType == 0x01 && bRequest == 11) {
    if (index == d.uasInterface && value == d.uasAlternate) {
      return sendReply(handler, request, USTAT_REFUSED, UERR_REQUEST_REFUSED), 0;
    }
    usbdevfs_setinterface set = {unsigned(index), unsigned(value)};
    bool ok = usbfs().ioctl(d.fd, USBDEVFS_SETINTERFACE, &set) == 0;
    return sendReply(handler, request, ok ? USTAT_DONE : USTAT_REFUSED, ok ? 0u : uint32_t(UERR_REQUEST_REFUSED)), 0;
  }
  if (owner && requestType == 0x02 && bRequest == 1) {
    unsigned int ep = unsigned(index);
    bool ok = usbfs().ioctl(d.fd, USBDEVFS_RESETEP, &ep) == 0;
    return sendReply(handler, request, ok ? USTAT_DONE : USTAT_REFUSED, ok ? 0u : uint32_t(UERR_REQUEST_REFUSED)), 0;
  }
  if (d.state != USB_IN_USE && requestType == 0xC0 && bRequest == 1) {
    // The vendor request of an idle device: opened read-only for it alone.
    d.muxIn("processCtrlReq");
    int r = -1, error = EBUSY;
    if (d.state != USB_IN_USE && d.fd < 0) {
      error = ENODEV;
      if (d.open(O_RDONLY)) {
        r = usbControlTransfer(d.fd, requestType, bRequest, value, index, wanted > 0 ? data.data() : nullptr,
                               wanted, kControlTimeoutMs);
        error = errno != 0 ? errno : EIO;
        d.close();
      }
    }
    d.muxOut();
    if (r < 0) return sendReply(handler, request, USTAT_FAILED, uint32_t(error)), 0;
    return sendReply(handler, request, USTAT_DONE, 0, data.data(), r), 0;
  }
  if (requestType == 0x80 && bRequest == 6) {
    const int kind = value >> 8, number = value & 0xff;
    if (descriptorStalled(d, knownDeviceQuirks, kind)) {
      return sendReply(handler, request, USTAT_FAILED, 3), 0;
    }
    if (kind == 1) {
      int n = std::min(wanted, int(sizeof d.deviceDescriptor));
      return sendReply(handler, request, USTAT_DONE, 0, d.deviceDescriptor, n), 0;
    }
    if (kind == 2) {
      if (number >= int(d.configurations.size())) {
        return sendReply(handler, request, USTAT_FAILED, UERR_REQUEST_REFUSED), 0;
      }
      const std::vector<uint8_t>& c = d.configurations[size_t(number)].descriptor;
      if (!c.empty()) {
        int n = std::min(wanted, int(c.size()));
        return sendReply(handler, request, USTAT_DONE, 0, c.data(), n), 0;
      }
    }
    if (kind == 3) {
      int n = data.empty() ? 0 : d.findCachedDescriptor(uint16_t(index), uint8_t(number), data.data(), wanted);
      if (n < 0 && number <= kMaxAskedStringIndex) {
        // Not cached: asked of the device, opened for this alone when idle.
        d.muxIn("processCtrlReq");
        if (owner) {
          n = d.readStringDescriptor(d.fd, uint16_t(index), uint8_t(number), data.data(), wanted);
        } else if (d.state == USB_IN_USE || d.fd >= 0) {
          n = -EBUSY;
        } else if (!d.open(O_RDONLY)) {
          n = -(errno != 0 ? errno : ENODEV);
        } else {
          n = d.readStringDescriptor(d.fd, uint16_t(index), uint8_t(number), data.data(), wanted);
          d.close();
        }
        d.muxOut();
        if (n < -1) return sendReply(handler, request, USTAT_FAILED, uint32_t(-n)), 0;
      }
      if (n > 0) return sendReply(handler, request, USTAT_DONE, 0, data.data(), n), 0;
      if (wanted < 2) return sendReply(handler, request, USTAT_REFUSED, 3), 0;
      static const uint8_t kEmptyString[2] = {0x02, 0x03};
      return sendReply(handler, request, USTAT_DONE, 0, kEmptyString, 2), 0;
    }
  }
  if (!owner) return sendReply(handler, request, USTAT_REFUSED, UERR_NOT_OWNER), 0;
  if (!inTransfer && outData < wLength) {
    // The device would read past the data the client sent.
    return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE), 0;
  }
  uint8_t* buffer = inTransfer ? data.data() : out.data() + kSetupSize;
  int length = inTransfer ? wanted : wLength;
  int r = ownerControlTransfer(d, knownDeviceQuirks, requestType, bRequest, value, index, buffer, length);
  if (r < 0) return sendReply(handler, request, USTAT_FAILED, uint32_t(-r)), 0;
  return sendReply(handler, request, USTAT_DONE, 0, inTransfer ? data.data() : nullptr, inTransfer ? r : 0), 0;
}

}  // namespace

std::atomic<uint32_t> urbSentKiB{0}, urbReceivedKiB{0};

uint32_t transferKiB(int length) { return length > 512 ? uint32_t(length + 512) / 1024 : 0; }

std::string urbStateText(const ClientUrb* w) {
  if (w == nullptr) return "Error!";
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{URB_PREPARED, "Prepared "},   {URB_BUSY, "Busy "},
                {URB_SENT, "Sent "},           {URB_DISCARDED, "Discarded "},
                {URB_DONE, "Done "},           {URB_PREFETCHER, "Prefetcher "},
                {URB_PREFETCH_WAIT, "PrefetchWait "}, {URB_ERROR, "Error "},
                {URB_ABORT, "Abort "}};
  constexpr size_t kMaxText = 96;
  std::string text;
  for (int i = 0; i < 32; i++) {
    const uint32_t bit = 1u << i;
    if ((w->state & bit) == 0) continue;
    const char* name = "Unknown ";
    for (const auto& n : kNames) {
      if (n.bit == bit) name = n.name;
    }
    if (text.size() + strlen(name) > kMaxText) break;
    text += name;
  }
  return text;
}

int deviceQuirkIn(const UsbDevice& d, std::span<const DeviceQuirk> table, uint32_t flags) {
  uint16_t vendor = uint16_t(d.deviceDescriptor[8] | d.deviceDescriptor[9] << 8);
  uint16_t product = uint16_t(d.deviceDescriptor[10] | d.deviceDescriptor[11] << 8);
  return quirkTableHas(table, vendor, product, flags);
}

int descriptorStalled(const UsbDevice& d, std::span<const DeviceQuirk> table, int kind) {
  return kind == 6 && deviceQuirkIn(d, table, QUIRK_STALL_OTHER_DESCRIPTORS) ? 1 : 0;
}

int ownerControlTransfer(UsbDevice& d, std::span<const DeviceQuirk> table, int requestType, int bRequest,
                         int value, int index, uint8_t* buffer, int length) {
  errno = 0;
  int r = usbControlTransfer(d.fd, requestType, bRequest, value, index, length > 0 ? buffer : nullptr, length,
                             kControlTimeoutMs);
  if (r >= 0) return r;
  const int error = errno != 0 ? errno : EIO;
  if (error == ETIMEDOUT && deviceQuirkIn(d, table, QUIRK_RESET_ON_CONTROL_TIMEOUT)) {
    usbfs().ioctl(d.fd, USBDEVFS_RESET, nullptr);
  }
  return -error;
}

std::vector<SubUrbPlan> planSubUrbs(int wireType, uint32_t length, int maxPiece, bool videoStream) {
  std::vector<SubUrbPlan> plan;
  if (wireType != WIRE_BULK || videoStream || maxPiece <= 0) {
    plan.push_back({int(length)});
    return plan;
  }
  uint32_t rest = length;
  do {
    uint32_t piece = std::min(rest, uint32_t(maxPiece));
    plan.push_back({int(piece)});
    rest -= piece;
  } while (rest > 0);
  return plan;
}

ClientUrb::ClientUrb(UsbDevice* d, int index, const RequestHeader& request, const uint8_t* urbHeader)
    : device(d),
      deviceIndex(index),
      word0(replyWord0(request)),
      id(request.id),
      endpoint(urbHeader[2]),
      wireType(urbHeader[3]),
      in((urbHeader[2] & 0x80) != 0) {
  device->urbCount++;
}

usbdevfs_urb* ClientUrb::addSub(int isoPackets) {
  size_t size = sizeof(usbdevfs_urb) + size_t(isoPackets) * sizeof(usbdevfs_iso_packet_desc);
  auto* u = static_cast<usbdevfs_urb*>(calloc(1, size));
  if (u != nullptr) {
    subs.push_back(u);
    device->subUrbEntries++;
  }
  return u;
}

ClientUrb::~ClientUrb() {
  for (usbdevfs_urb* u : subs) {
    device->returnBuffer(static_cast<uint8_t*>(u->buffer), u->buffer_length);
    free(u);
  }
  device->subUrbEntries -= int(subs.size());
  device->urbCount--;
}

namespace {

// OUT: each sub-URB is submitted as soon as its data has been read from the
// request; bytes beyond the pieces (an isochronous request's length above
// its packets' sum) are read and dropped. 0, or -1 when the connection
// cannot go on.
int submitOutPieces(EpollHandler* handler, UsbDevice& d, ClientUrb* w, uint32_t outLength) {
  uint32_t unread = outLength;
  while (w->next < w->count()) {
    usbdevfs_urb& u = *w->sub(w->next);
    if (u.buffer_length > 0) {
      u.buffer = d.takeBuffer(u.buffer_length);
      if (u.buffer == nullptr) {
        if (!skipPayload(handler, unread)) return -1;
        failTransfer(d, w, ENOMEM);
        return 0;
      }
      if (!readPayload(handler, u.buffer, u.buffer_length)) {
        failTransfer(d, w, EPROTO);
        return -1;
      }
      unread -= uint32_t(u.buffer_length);
    }
    if (int e = submitNext(d, w)) {
      if (!skipPayload(handler, unread)) return -1;
      failTransfer(d, w, e);
      return 0;
    }
  }
  return skipPayload(handler, unread) ? 0 : -1;
}

// An isochronous request: each sub-URB buffer is the sum of its packets'
// lengths, so the kernel never copies past it; a request whose length is
// below the packets' sum is refused.
int submitIso(EpollHandler* handler, const RequestHeader& request, UsbDevice& d, int index,
              const uint8_t* head, const std::vector<uint8_t>& raw) {
  const uint32_t inLength = readBe32(head + 4), outLength = readBe32(head + 8);
  const bool in = (head[2] & 0x80) != 0;
  const int packets = int(raw.size() / kIsoDescriptorSize);
  std::vector<uint32_t> lengths(static_cast<size_t>(packets)), status(static_cast<size_t>(packets));
  uint64_t sum = 0;
  for (int k = 0; k < packets; k++) {
    status[size_t(k)] = le32(&raw[size_t(k) * kIsoDescriptorSize]);
    lengths[size_t(k)] = le32(&raw[size_t(k) * kIsoDescriptorSize + 8]);
    sum += lengths[size_t(k)];
  }
  const uint32_t length = in ? inLength : outLength;
  if (sum > kMaxSingleUrbBytes || length < sum) {
    if (!skipPayload(handler, outLength)) return -1;
    sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
    return 0;
  }
  const int per = d.isoFragments && packets > kIsoFragmentPackets ? kIsoFragmentPackets : packets;
  if (d.subUrbEntries + (packets + per - 1) / per > kMaxQueuedSubUrbs) {
    if (!skipPayload(handler, outLength)) return -1;
    sendReply(handler, request, USTAT_FAILED, UERR_NO_MEMORY);
    return 0;
  }
  if (in && !skipPayload(handler, outLength)) return -1;
  auto owned = std::make_unique<ClientUrb>(&d, index, request, head);
  owned->packets = packets;
  for (int first = 0; first < packets; first += per) {
    const int n = std::min(per, packets - first);
    usbdevfs_urb* u = owned->addSub(n);
    if (u == nullptr) {
      if (!in && !skipPayload(handler, outLength)) return -1;
      sendReply(handler, request, USTAT_FAILED, UERR_NO_MEMORY);
      return 0;
    }
    u->type = USBDEVFS_URB_TYPE_ISO;
    u->endpoint = head[2];
    u->flags = USBDEVFS_URB_ISO_ASAP;
    u->number_of_packets = n;
    u->usercontext = owned.get();
    uint64_t bytes = 0;
    for (int k = 0; k < n; k++) {
      u->iso_frame_desc[k].length = lengths[size_t(first + k)];
      u->iso_frame_desc[k].status = status[size_t(first + k)];
      bytes += lengths[size_t(first + k)];
    }
    u->buffer_length = int(bytes);
  }
  ClientUrb* w = append(d, std::move(owned));
  if (in) {
    // Starts now, or behind the transfers already on the endpoint.
    runIsoIn(d, w->endpoint);
    return 0;
  }
  // OUT data must leave the connection now, so OUT never waits.
  return submitOutPieces(handler, d, w, outLength);
}

}  // namespace

int submitUrbRequest(EpollHandler* handler, const RequestHeader& request) {
  uint8_t head[kUrbHeaderSize];
  if (!readPayload(handler, head, sizeof head)) {
    sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
    return 0;
  }
  const int type = head[3];
  const uint32_t inLength = readBe32(head + 4), outLength = readBe32(head + 8);
  // Every refusal drops exactly the request's remaining bytes, so the
  // connection stays in step.
  auto refuse = [&](uint32_t status, uint32_t error, uint64_t skip) {
    if (!skipPayload(handler, skip)) return -1;
    sendReply(handler, request, status, error);
    return 0;
  };
  // ISO packet descriptors: counted and read before anything is sized.
  std::vector<uint8_t> isoRaw;
  if (type == WIRE_ISO) {
    const uint32_t packets = request.hi24();
    if (packets == 0 || packets > kMaxIsoPacketsPerRequest) {
      return refuse(USTAT_FAILED, UERR_WRONG_STATE, uint64_t(packets) * kIsoDescriptorSize + outLength);
    }
    isoRaw.resize(size_t(packets) * kIsoDescriptorSize);
    if (!readPayload(handler, isoRaw.data(), int(isoRaw.size()))) {
      sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
      return -1;
    }
  }
  const int index = head[0];
  if (!deviceSlotValid(index, head[1])) return refuse(USTAT_FAILED, UERR_NO_DEVICE, outLength);
  UsbDevice& d = usbDevices[index];
  if (type == WIRE_CONTROL) return controlTransfer(handler, request, d, inLength, outLength);
  if (!isOwner(d, handler)) return refuse(USTAT_REFUSED, UERR_NOT_OWNER, outLength);
  if (type > WIRE_BULK) return refuse(USTAT_DONE, 0, outLength);
  if (d.fd < 0) return refuse(USTAT_FAILED, UERR_NO_DEVICE, outLength);

  if (type == WIRE_ISO) return submitIso(handler, request, d, index, head, isoRaw);
  const bool in = (head[2] & 0x80) != 0;
  const uint32_t length = in ? inLength : outLength;
  const int maxPiece = in ? maxUrbIn.load() : maxUrbOut.load();
  if (type != WIRE_BULK && length > kMaxSingleUrbBytes) return refuse(USTAT_FAILED, UERR_WRONG_STATE, outLength);
  if (type == WIRE_BULK && maxPiece > 0 && length / uint32_t(maxPiece) >= kMaxBulkSubUrbs) {
    return refuse(USTAT_FAILED, UERR_WRONG_STATE, outLength);
  }
  // An IN request carries no data; stray OUT bytes are dropped.
  if (in && !skipPayload(handler, outLength)) return -1;

  std::vector<SubUrbPlan> plan = planSubUrbs(type, length, maxPiece, d.videoStream != 0);
  if (d.subUrbEntries + int(plan.size()) > kMaxQueuedSubUrbs) {
    return refuse(USTAT_FAILED, UERR_NO_MEMORY, in ? 0 : outLength);
  }
  auto owned = std::make_unique<ClientUrb>(&d, index, request, head);
  for (size_t i = 0; i < plan.size(); i++) {
    usbdevfs_urb* entry = owned->addSub(0);
    if (entry == nullptr) return refuse(USTAT_FAILED, UERR_NO_MEMORY, in ? 0 : outLength);
    usbdevfs_urb& u = *entry;
    u.type = uint8_t(type == WIRE_BULK ? USBDEVFS_URB_TYPE_BULK : USBDEVFS_URB_TYPE_INTERRUPT);
    u.endpoint = head[2];
    u.buffer_length = plan[i].length;
    u.usercontext = owned.get();
  }
  ClientUrb* w = append(d, std::move(owned));

  if (in && isReadAheadEndpoint(d, type, w->endpoint)) {
    startReadAhead(d, index, w->endpoint);
    if (runningReadAheads(d, w->endpoint) > 0) {
      // Transfers that went to the device itself while read-ahead could not
      // start and still wait their turn would wait behind it for ever, and
      // its data would pass them by: they take their data from it too.
      for (auto& p : d.urbList) {
        auto* waiting = static_cast<ClientUrb*>(p.get());
        if (waiting->endpoint == w->endpoint && waiting->state == URB_PREPARED) {
          waiting->state = URB_PREFETCH_WAIT;
        }
      }
      serveWaiting(d, w->endpoint);
      return 0;
    }
  }
  if (in) {
    if (type == WIRE_BULK) {
      startNextBulkIn(d, w->endpoint);  // now, or when those before it are done
    } else {
      startIn(d, w);
    }
    return 0;
  }
  return submitOutPieces(handler, d, w, outLength);
}

int handleReapedUrb(int index, usbdevfs_urb* urb) {
  UsbDevice& d = usbDevices[index];
  ClientUrb* w = urb != nullptr ? findWrapper(d, urb->usercontext) : nullptr;
  if (w == nullptr) return 0;  // nothing of ours: no wrapper to touch
  const bool settled = (w->state & (URB_DONE | URB_DISCARDED)) != 0;
  if (!settled && (w->completed >= w->count() || urb != w->sub(w->completed))) return -1;
  w->inFlight--;
  w->completed++;
  if (w->inFlight == 0) w->state &= ~uint32_t(URB_BUSY);
  const int endpoint = w->endpoint;
  if (settled) {
    // What waited behind it may now take its place on the endpoint.
    eraseWhenIdle(d, w);
    startWaiting(d, endpoint);
    return 0;
  }
  if (w->state & URB_PREFETCHER) {
    reapReadAhead(d, w, urb);
    return 0;
  }
  if (urb->status != 0 && w->wireType != WIRE_INTERRUPT) {
    sendCompletion(d, w, true, USTAT_FAILED, uint32_t(urb->status), nullptr, 0);
    w->state |= URB_ERROR;
    discardInFlight(d, w);
    eraseWhenIdle(d, w);
    startWaiting(d, endpoint);
    return 0;
  }
  if (w->wireType == WIRE_ISO) {
    const bool in = w->in, last = w->completed == w->count();
    if (in) {
      sendIsoInCompletion(d, w, urb, last);
    } else if (last) {
      sendCompletion(d, w, true, USTAT_DONE, 0, nullptr, 0);
    }
    if (last) eraseWhenIdle(d, w);
    if (in) runIsoIn(d, endpoint);
    return 0;
  }
  if (!w->in) {
    if (w->completed == w->count()) {
      sendCompletion(d, w, true, USTAT_DONE, 0, nullptr, 0);
      eraseWrapper(d, w);
    }
    return 0;
  }
  const int actual = std::max(0, std::min(urb->actual_length, urb->buffer_length));
  const bool more = w->next < w->count() && actual == urb->buffer_length;
  if (more) {
    if (int e = submitNext(d, w)) {
      failTransfer(d, w, e);
      startWaiting(d, endpoint);
      return 0;
    }
    sendCompletion(d, w, false, USTAT_DONE, 0, urb->buffer, actual);
    // A later sub-URB of this size takes a buffer of its own.
    d.returnBuffer(static_cast<uint8_t*>(urb->buffer), urb->buffer_length);
    urb->buffer = nullptr;
    return 0;
  }
  // The last piece, or a short one: the transfer ends here. The next
  // transfer of the endpoint goes to the device before this one's data go
  // out, so the device works on it meanwhile; it takes a buffer of its own,
  // and a failure of its start is answered after this completion, keeping
  // completions in request order.
  w->next = w->count();
  ClientUrb* following = waitingBulkIn(d, endpoint);
  const int error = following != nullptr ? submitNext(d, following) : 0;
  sendCompletion(d, w, true, USTAT_DONE, 0, urb->buffer, actual);
  eraseWhenIdle(d, w);
  if (error != 0) failTransfer(d, following, error);
  startWaiting(d, endpoint);
  return 0;
}

int abortEndpointRequest(EpollHandler* handler, const RequestHeader& request) {
  uint8_t ask[3];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  if (!deviceSlotValid(ask[0], ask[1])) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[ask[0]];
  if (d.state != USB_IN_USE || d.fd < 0) return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
  std::vector<ClientUrb*> hit;
  for (auto& p : d.urbList) {
    auto* w = static_cast<ClientUrb*>(p.get());
    if (w->endpoint == ask[2]) hit.push_back(w);
  }
  for (ClientUrb* w : hit) {
    // The server's own read-ahead URBs end without a word to the client.
    if (w->state & URB_PREFETCHER) w->state |= URB_DONE;
    sendCompletion(d, w, true, USTAT_GONE, kAbortError, nullptr, 0);
    w->state |= URB_ABORT;
    discardInFlight(d, w);
    eraseWhenIdle(d, w);
  }
  return sendReply(handler, request, USTAT_DONE, 0);
}

int unlinkUrbRequest(EpollHandler* handler, const RequestHeader& request) {
  uint8_t raw[4];
  if (!readPayload(handler, raw, sizeof raw)) {
    sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
    return 0;
  }
  const uint32_t id = readBe32(raw);
  bool found = false;
  for (int i = std::min(int(maxDevices), kUsbDeviceTableSize) - 1; i >= 0 && !found; i--) {
    UsbDevice& d = usbDevices[i];
    if (!isOwner(d, handler)) continue;
    for (auto& p : d.urbList) {
      auto* w = static_cast<ClientUrb*>(p.get());
      if (w->id != id || (w->state & (URB_DISCARDED | URB_PREFETCHER))) continue;
      // No completion for an unlinked transfer.
      w->state |= URB_DONE;
      discardInFlight(d, w);
      const int endpoint = w->endpoint;
      eraseWhenIdle(d, w);
      // Its discarded sub-URBs hold nothing up: what waited behind it starts.
      startWaiting(d, endpoint);
      found = true;
      break;
    }
  }
  // Answered whether or not the id was found; a failed write does not end
  // the connection here.
  sendReply(handler, request, USTAT_DONE, 0);
  return 0;
}

void destroyUrbs(UsbDevice& d) {
  std::vector<ClientUrb*> all;
  for (auto& p : d.urbList) all.push_back(static_cast<ClientUrb*>(p.get()));
  for (ClientUrb* w : all) {
    w->state |= URB_DONE;
    discardInFlight(d, w);
    eraseWhenIdle(d, w);
  }
}

}  // namespace zeq
