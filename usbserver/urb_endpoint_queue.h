// The order of transfers on an endpoint and the submission of their
// sub-URBs. Bulk-IN transfers of an endpoint run one after the other, one
// wrapper busy per endpoint (the next one goes to the device before the
// previous one's data go out); isochronous IN ones share two sub-URBs in
// flight per endpoint, the oldest served first; later requests wait their
// turn in the record's urbList. OUT transfers never wait: their data leave
// the connection at once.
#ifndef ZEQ_USBSERVER_URB_ENDPOINT_QUEUE_H_
#define ZEQ_USBSERVER_URB_ENDPOINT_QUEUE_H_

namespace zeq {

class UsbDevice;
class sUrb;

// Submits the next sub-URB of |urb| (its buffer taken when missing): 0, or
// the errno of the failure.
int submitNextSubUrb(UsbDevice& d, sUrb* urb);

// A submit that failed with |error| ends the transfer at once (status 2 for
// ENODEV, else 3 with the negative errno); what is in flight is discarded
// and the wrapper freed when it has come back.
void failTransfer(UsbDevice& d, sUrb* urb, int error);

// The first bulk-IN transfer of |endpoint| that waits for its turn, when no
// other is busy on it: nullptr when none may start now.
sUrb* getNextUrb(UsbDevice& d, int endpoint);

// Sub-URBs of |endpoint| with the device, discarded ones included: they
// still occupy the endpoint until they come back.
int cntUrbs(UsbDevice& d, int endpoint);

// Starts a single-piece IN transfer (interrupt): its sub-URB goes now.
void startIn(UsbDevice& d, sUrb* urb);
// Bulk IN: the first waiting transfer of |endpoint| starts once no other
// is busy on it.
void startNextBulkIn(UsbDevice& d, int endpoint);
// Isochronous IN: sub-URBs of the waiting transfers of |endpoint| go to the
// device, oldest first, while fewer than two are in flight.
void runIsoIn(UsbDevice& d, int endpoint);
// Whatever waits on IN |endpoint| starts as far as the endpoint allows.
void startWaiting(UsbDevice& d, int endpoint);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_ENDPOINT_QUEUE_H_
