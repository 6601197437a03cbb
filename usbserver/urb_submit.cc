#include "usbserver/urb_submit.h"

#include <errno.h>

#include <algorithm>
#include <vector>

#include "usbserver/client_connection.h"
#include "usbserver/control_transfer.h"
#include "usbserver/device_table.h"
#include "usbserver/read_ahead.h"
#include "usbserver/urb.h"
#include "usbserver/urb_endpoint_queue.h"

namespace zeq {
namespace {

// OUT: each sub-URB is submitted as soon as its data has been read from the
// request; bytes beyond the pieces (an isochronous request's length above
// its packets' sum) are read and dropped. 0, or -1 when the connection
// cannot go on.
int submitOutPieces(EpollHandler* handler, UsbDevice& d, sUrb* w, uint32_t outLength) {
  uint32_t unread = outLength;
  while (w->next < w->count()) {
    usbdevfs_urb& u = *w->nextSubUrb();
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
    if (int e = submitNextSubUrb(d, w)) {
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
int submitIso(EpollHandler* handler, const UsbRequestHeader& request, UsbDevice& d, int index,
              const uint8_t* head, const std::vector<uint8_t>& raw) {
  const uint32_t inLength = readBe32(head + 4), outLength = readBe32(head + 8);
  const bool in = (head[2] & USB_DIR_IN) != 0;
  const int packets = int(raw.size() / kIsoPacketDescriptorSize);
  std::vector<IsoPacketDescriptor> asked(static_cast<size_t>(packets));
  uint64_t sum = 0;
  for (int k = 0; k < packets; k++) {
    asked[size_t(k)] = IsoPacketDescriptor::parse(&raw[size_t(k) * kIsoPacketDescriptorSize]);
    sum += asked[size_t(k)].length;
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
  NewUrb owned(d, index, request, head);
  owned->packets = packets;
  for (int first = 0; first < packets; first += per) {
    const int n = std::min(per, packets - first);
    usbdevfs_urb* u = owned->addSubUrb(n);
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
      u->iso_frame_desc[k].length = asked[size_t(first + k)].length;
      u->iso_frame_desc[k].status = asked[size_t(first + k)].status;
      bytes += asked[size_t(first + k)].length;
    }
    u->buffer_length = int(bytes);
  }
  sUrb* w = appendUrb(d, std::move(owned));
  if (in) {
    // Starts now, or behind the transfers already on the endpoint.
    runIsoIn(d, w->endpoint);
    return 0;
  }
  // OUT data must leave the connection now, so OUT never waits.
  return submitOutPieces(handler, d, w, outLength);
}

}  // namespace

int submitUrb(EpollHandler* handler, const UsbRequestHeader& request) {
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
      return refuse(USTAT_FAILED, UERR_WRONG_STATE, uint64_t(packets) * kIsoPacketDescriptorSize + outLength);
    }
    isoRaw.resize(size_t(packets) * kIsoPacketDescriptorSize);
    if (!readPayload(handler, isoRaw.data(), int(isoRaw.size()))) {
      sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
      return -1;
    }
  }
  const int index = head[0];
  if (!deviceSlotValid(index, head[1])) return refuse(USTAT_FAILED, UERR_NO_DEVICE, outLength);
  UsbDevice& d = usbDevices[index];
  if (type == WIRE_CONTROL) return processCtrlReq(handler, request, d, inLength, outLength);
  if (!d.ownedBy(handler)) return refuse(USTAT_REFUSED, UERR_NOT_OWNER, outLength);
  if (type > WIRE_BULK) return refuse(USTAT_DONE, 0, outLength);
  if (d.fd < 0) return refuse(USTAT_FAILED, UERR_NO_DEVICE, outLength);

  if (type == WIRE_ISO) return submitIso(handler, request, d, index, head, isoRaw);
  const bool in = (head[2] & USB_DIR_IN) != 0;
  const uint32_t length = in ? inLength : outLength;
  const int maxPiece = in ? maxUrbIn.load() : maxUrbOut.load();
  if (type != WIRE_BULK && length > kMaxSingleUrbBytes) return refuse(USTAT_FAILED, UERR_WRONG_STATE, outLength);
  if (type == WIRE_BULK && maxPiece > 0 && length / uint32_t(maxPiece) >= kMaxBulkSubUrbs) {
    return refuse(USTAT_FAILED, UERR_WRONG_STATE, outLength);
  }
  // An IN request carries no data; stray OUT bytes are dropped.
  if (in && !skipPayload(handler, outLength)) return -1;

  const SubUrbSplit split = splitSubUrbs(type, length, maxPiece, d.videoStream != 0);
  if (d.subUrbEntries + split.count() > kMaxQueuedSubUrbs) {
    return refuse(USTAT_FAILED, UERR_NO_MEMORY, in ? 0 : outLength);
  }
  NewUrb owned(d, index, request, head);
  for (int i = 0; i < split.count(); i++) {
    usbdevfs_urb* entry = owned->addSubUrb(0);
    if (entry == nullptr) return refuse(USTAT_FAILED, UERR_NO_MEMORY, in ? 0 : outLength);
    usbdevfs_urb& u = *entry;
    u.type = uint8_t(type == WIRE_BULK ? USBDEVFS_URB_TYPE_BULK : USBDEVFS_URB_TYPE_INTERRUPT);
    u.endpoint = head[2];
    u.buffer_length = split.lengthOf(i);
    u.usercontext = owned.get();
  }
  sUrb* w = appendUrb(d, std::move(owned));

  if (in && serveByReadAhead(d, index, w)) return 0;
  if (in) {
    if (w->isBulk()) {
      startNextBulkIn(d, w->endpoint);  // now, or when those before it are done
    } else {
      startIn(d, w);
    }
    return 0;
  }
  return submitOutPieces(handler, d, w, outLength);
}

}  // namespace zeq
