#include "usbserver/urb.h"

#include <stdlib.h>

#include <algorithm>

#include "usbserver/usbfs_port.h"

namespace zeq {

std::atomic<uint32_t> urbSentKiB{0}, urbReceivedKiB{0};

uint32_t transferKiB(int length) { return length > 512 ? uint32_t(length + 512) / 1024 : 0; }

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

sUrb::sUrb(UsbDevice* d, int index, const UsbRequestHeader& request, const uint8_t* urbHeader)
    : device(d),
      deviceIndex(index),
      word0(replyWord0(request)),
      id(request.id),
      endpoint(urbHeader[2]),
      wireType(urbHeader[3]),
      in((urbHeader[2] & USB_DIR_IN) != 0) {
  device->urbCount++;
}

usbdevfs_urb* sUrb::addSubUrb(int isoPackets) {
  size_t size = sizeof(usbdevfs_urb) + size_t(isoPackets) * sizeof(usbdevfs_iso_packet_desc);
  auto* u = static_cast<usbdevfs_urb*>(calloc(1, size));
  if (u != nullptr) {
    subs.push_back(u);
    device->subUrbEntries++;
  }
  return u;
}

sUrb::~sUrb() {
  for (usbdevfs_urb* u : subs) {
    device->returnBuffer(static_cast<uint8_t*>(u->buffer), u->buffer_length);
    free(u);
  }
  device->subUrbEntries -= int(subs.size());
  device->urbCount--;
}

sUrb* appendUrb(UsbDevice& d, std::unique_ptr<sUrb> urb) {
  sUrb* raw = urb.get();
  UsbDeviceLock lock(d, "sUrb");
  d.urbList.push_back(std::move(urb));
  return raw;
}

void freeUrb(UsbDevice& d, sUrb* urb) {
  UsbDeviceLock lock(d, "sUrb");
  d.urbList.remove_if([urb](const std::unique_ptr<sUrb>& p) { return p.get() == urb; });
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

}  // namespace zeq
