#include "usbserver/urb_discard.h"

#include <algorithm>
#include <vector>

#include "usbserver/client_connection.h"
#include "usbserver/device_table.h"
#include "usbserver/urb.h"
#include "usbserver/urb_completion.h"
#include "usbserver/urb_endpoint_queue.h"
#include "usbserver/usb_client_task.h"

namespace zeq {

int abortEndpoint(UsbDevice& d, int endpoint) {
  if (d.state != USB_IN_USE || d.fd < 0) return UERR_WRONG_STATE;
  std::vector<sUrb*> hit;
  for (auto& w : d.urbList) {
    if (w->endpoint == endpoint) hit.push_back(w.get());
  }
  for (sUrb* w : hit) {
    // A transfer with sub-URBs at the device is discarded and gets no
    // completion (its sub-URBs come back discarded); one with nothing in
    // flight is answered now; one answered already, and the server's own
    // read-ahead URBs, just go.
    if (w->state & URB_PREFETCHER) w->state |= URB_DONE;
    w->state |= URB_ABORT;
    if (w->inFlight == 0) sendUrbCompletion(d, w, true, USTAT_GONE, kAbortError, nullptr, 0);
    deleteUrb(d, w);
  }
  return 0;
}

int abortEndpointRequest(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[3];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  if (!deviceSlotValid(ask[0], ask[1])) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  const int index = ask[0], endpoint = ask[2];
  UsbDevice& d = usbDevices[index];
  if (d.state != USB_IN_USE || d.fd < 0) return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
  // The request names no owner: another client's transfers are aborted by
  // their owner's thread.
  int error = runAsOwner(handler, index, [index, endpoint] { return abortEndpoint(usbDevices[index], endpoint); },
                         UERR_WRONG_STATE);
  return sendReply(handler, request, error ? USTAT_FAILED : USTAT_DONE, uint32_t(error));
}

int unlinkUrbRequest(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t raw[4];
  if (!readPayload(handler, raw, sizeof raw)) {
    sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
    return 0;
  }
  const uint32_t id = readBe32(raw);
  for (int i = std::min(int(maxDevices), kUsbDeviceTableSize) - 1; i >= 0; i--) {
    UsbDevice& d = usbDevices[i];
    if (!d.ownedBy(handler)) continue;
    sUrb* w = d.findsUrb(id);
    if (w == nullptr) continue;
    // No completion for an unlinked transfer.
    w->state |= URB_DONE;
    const int endpoint = w->endpoint;
    deleteUrb(d, w);
    // Its discarded sub-URBs hold nothing up: what waited behind it starts.
    startWaiting(d, endpoint);
    break;
  }
  // Answered whether or not the id was found; a failed write does not end
  // the connection here.
  sendReply(handler, request, USTAT_DONE, 0);
  return 0;
}

void destroyUrbs(UsbDevice& d) {
  std::vector<sUrb*> all;
  for (auto& w : d.urbList) all.push_back(w.get());
  for (sUrb* w : all) {
    w->state |= URB_DONE;
    d.discardUrb(w);
    deleteUrb(d, w);
  }
}

}  // namespace zeq
