#include "usbserver/urb.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "usbserver/usbfs_port.h"

namespace zeq {

std::atomic<uint32_t> urbSentKiB{0}, urbReceivedKiB{0};

uint32_t transferKiB(int length) { return length > 512 ? uint32_t(length + 512) / 1024 : 0; }

SubUrbSplit splitSubUrbs(int wireType, uint32_t length, int maxPiece, bool videoStream) {
  if (wireType != WIRE_BULK || videoStream || maxPiece <= 0) return {length, 0};
  return {length, uint32_t(maxPiece)};
}

std::vector<SubUrbPlan> planSubUrbs(int wireType, uint32_t length, int maxPiece, bool videoStream) {
  const SubUrbSplit split = splitSubUrbs(wireType, length, maxPiece, videoStream);
  std::vector<SubUrbPlan> plan;
  for (int i = 0; i < split.count(); i++) plan.push_back({split.lengthOf(i)});
  return plan;
}

namespace {

// Plain sub-URB entries a retired wrapper keeps.
constexpr size_t kSpareSubUrbs = 4;

}  // namespace

sUrb::sUrb(UsbDevice* d, int index, const UsbRequestHeader& request, const uint8_t* urbHeader) : device(d) {
  begin(index, request, urbHeader);
}

void sUrb::begin(int index, const UsbRequestHeader& request, const uint8_t* urbHeader) {
  deviceIndex = index;
  word0 = replyWord0(request);
  id = request.id;
  endpoint = urbHeader[2];
  wireType = urbHeader[3];
  in = (urbHeader[2] & USB_DIR_IN) != 0;
  state = URB_PREPARED;
  next = completed = inFlight = 0;
  packets = 0;
  live_ = true;
  device->urbCount++;
}

void sUrb::renew(int index, const UsbRequestHeader& request, const uint8_t* urbHeader) {
  if (live_) retire();
  begin(index, request, urbHeader);
}

usbdevfs_urb* sUrb::addSubUrb(int isoPackets) {
  SubUrbPtr u;
  if (isoPackets == 0 && !spareSubs_.empty()) {
    u = std::move(spareSubs_.back());
    spareSubs_.pop_back();
    memset(u.get(), 0, sizeof *u);
  } else {
    size_t size = sizeof(usbdevfs_urb) + size_t(isoPackets) * sizeof(usbdevfs_iso_packet_desc);
    u.reset(static_cast<usbdevfs_urb*>(calloc(1, size)));
    if (u == nullptr) return nullptr;
  }
  subs.push_back(std::move(u));
  subPackets_.push_back(isoPackets);
  device->subUrbEntries++;
  return subs.back().get();
}

void sUrb::retire() {
  if (!live_) return;
  for (size_t i = 0; i < subs.size(); i++) {
    usbdevfs_urb* u = subs[i].get();
    device->returnBuffer(static_cast<uint8_t*>(u->buffer), u->buffer_length);
    if (subPackets_[i] == 0 && spareSubs_.size() < kSpareSubUrbs) spareSubs_.push_back(std::move(subs[i]));
  }
  device->subUrbEntries -= int(subs.size());
  device->urbCount--;
  subs.clear();  // frees the entries not kept as spares
  subPackets_.clear();
  live_ = false;
}

sUrb::~sUrb() { retire(); }

NewUrb::NewUrb(UsbDevice& d, int index, const UsbRequestHeader& request, const uint8_t* urbHeader) : d_(d) {
  {
    UsbDeviceLock lock(d, "sUrb");
    if (!d.spareUrbs.empty()) node_.splice(node_.begin(), d.spareUrbs, d.spareUrbs.begin());
  }
  if (!node_.empty()) {
    node_.front()->renew(index, request, urbHeader);
  } else {
    node_.push_back(std::make_unique<sUrb>(&d, index, request, urbHeader));
  }
}

NewUrb::~NewUrb() {
  if (node_.empty()) return;
  node_.front()->retire();
  UsbDeviceLock lock(d_, "sUrb");
  if (d_.spareUrbs.size() < kSpareUrbsPerDevice) d_.spareUrbs.splice(d_.spareUrbs.begin(), node_);
}

sUrb* appendUrb(UsbDevice& d, NewUrb&& urb) {
  sUrb* raw = urb.get();
  UsbDeviceLock lock(d, "sUrb");
  d.urbList.splice(d.urbList.end(), urb.node_);
  return raw;
}

sUrb* appendUrb(UsbDevice& d, std::unique_ptr<sUrb> urb) {
  sUrb* raw = urb.get();
  UsbDeviceLock lock(d, "sUrb");
  d.urbList.push_back(std::move(urb));
  return raw;
}

void freeUrb(UsbDevice& d, sUrb* urb) {
  UsbDeviceLock lock(d, "sUrb");
  for (auto it = d.urbList.begin(); it != d.urbList.end(); ++it) {
    if (it->get() != urb) continue;
    if (d.spareUrbs.size() < kSpareUrbsPerDevice) {
      urb->retire();
      d.spareUrbs.splice(d.spareUrbs.begin(), d.urbList, it);
    } else {
      d.urbList.erase(it);
    }
    return;
  }
}

bool deleteUrb(UsbDevice& d, sUrb* urb) {
  if (!(urb->state & URB_DISCARDED)) d.discardUrb(urb);
  if (urb->inFlight > 0) return false;
  freeUrb(d, urb);
  return true;
}

sUrb* UsbDevice::holdsUrb(const void* usercontext) {
  for (auto& w : urbList) {
    if (w.get() == usercontext) return w.get();
  }
  return nullptr;
}

sUrb* UsbDevice::findsUrb(uint32_t id) {
  UsbDeviceLock lock(*this, "findsUrb");
  sUrb* found = nullptr;
  for (auto& w : urbList) {
    if (w->id == id && !(w->state & (URB_DISCARDED | URB_PREFETCHER))) {
      found = w.get();
      break;
    }
  }
  return found;
}

int UsbDevice::discardUrb(sUrb* urb) {
  for (int i = urb->completed; i < urb->next && fd >= 0; i++) {
    usbfs().ioctl(fd, USBDEVFS_DISCARDURB, urb->subUrb(i));
  }
  urb->state |= URB_DISCARDED;
  return urb->inFlight > 0 ? 0 : 1;
}

std::string urbStateText(const sUrb* w) {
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

}  // namespace zeq
