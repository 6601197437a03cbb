#include "usbserver/urb_completion.h"

#include <string.h>
#include <sys/uio.h>

#include <algorithm>
#include <vector>

#include "usbserver/client_connection.h"
#include "usbserver/urb.h"

namespace zeq {
namespace {

uint32_t completionType(bool final) { return final ? UMSG_SUBMIT_URB + UMSG_REPLY : UMSG_URB_PARTIAL; }

}  // namespace

void sendUrbCompletion(UsbDevice& d, sUrb* w, bool final, uint32_t status, uint32_t error, const void* data,
                       int length) {
  if (w->state & URB_DONE) return;
  if (w->in) urbReceivedKiB += transferKiB(length);
  if (final) w->state |= URB_DONE;
  EpollHandler* owner = d.owner;
  if (owner == nullptr) return;
  uint8_t header[kReplyHeaderSize];
  UsbReplyHeader{w->word0, completionType(final), w->id, uint32_t(length), status, error}.encode(header);
  struct iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(data), size_t(length)}};
  sendClientMessage(owner, parts, length > 0 ? 2 : 1);
}

void sendIsoInCompletion(UsbDevice& d, sUrb* w, usbdevfs_urb* u, bool final) {
  if (w->state & URB_DONE) return;
  if (final) w->state |= URB_DONE;
  EpollHandler* owner = d.owner;
  if (owner == nullptr) return;
  const int n = u->number_of_packets;
  std::vector<uint8_t> descriptors(size_t(n) * kIsoPacketDescriptorSize);
  uint8_t* data = static_cast<uint8_t*>(u->buffer);
  uint32_t from = 0, to = 0;
  for (int k = 0; k < n; k++) {
    const usbdevfs_iso_packet_desc& f = u->iso_frame_desc[k];
    const uint32_t actual = std::min(f.actual_length, f.length);
    if (data != nullptr && actual > 0 && to != from) memmove(data + to, data + from, actual);
    IsoPacketDescriptor{f.status, to, actual, IsoPacketDescriptor::kCompletionTail}.encode(
        &descriptors[size_t(k) * kIsoPacketDescriptorSize]);
    from += f.length;
    to += actual;
  }
  urbReceivedKiB += transferKiB(int(to));
  uint8_t header[kReplyHeaderSize];
  const uint32_t word0 = uint32_t(n) << 8 | (w->word0 & 0xff);
  const uint32_t length = uint32_t(descriptors.size()) + to;
  UsbReplyHeader{word0, completionType(final), w->id, length, USTAT_DONE, 0}.encode(header);
  struct iovec parts[3] = {{header, sizeof header},
                           {descriptors.data(), descriptors.size()},
                           {data, size_t(to)}};
  sendClientMessage(owner, parts, to > 0 ? 3 : 2);
}

}  // namespace zeq
