// Read-ahead of bulk-IN endpoints of devices with QUIRK_READ_AHEAD: up to 8
// URBs of the server keep reading an endpoint; what they bring is queued
// per endpoint and handed to the client's later transfers of that endpoint
// (never another's), piece by piece as their own sub-URBs would have come
// back. The policy that fills and drains the queue lives here; the record
// holds the queue (UsbDevice::readAheadQueue, of read_ahead_data.h).
#ifndef ZEQ_USBSERVER_READ_AHEAD_H_
#define ZEQ_USBSERVER_READ_AHEAD_H_

#include <linux/usbdevice_fs.h>
#include <stdint.h>

#include "usbserver/read_ahead_data.h"

namespace zeq {

class UsbDevice;
class sUrb;

// Read-ahead URBs one endpoint may have running.
constexpr int kMaxReadAheadUrbs = 8;
// Read-ahead data an endpoint may hold for requests still to come: beyond
// it the reading stops, so that a device that keeps sending cannot fill
// the memory.
constexpr int kMaxReadAheadQueued = 256 * 1024;

// Read-ahead URBs of |endpoint| still running.
int runningReadAheads(UsbDevice& d, int endpoint);

// A new bulk-IN transfer |urb| of device |index| on a read-ahead endpoint:
// starts read-ahead URBs until kMaxReadAheadUrbs run; while any runs, the
// transfers of the endpoint that have not started take their data from
// the queue (served now as far as it has data, the rest when it comes).
// False when the endpoint is not read ahead or nothing could start: the
// transfer then goes to the device itself.
bool serveByReadAhead(UsbDevice& d, int index, sUrb* urb);

// A reaped read-ahead URB: its data queued, waiting transfers served, and
// the URB submitted again or ended.
void reapReadAhead(UsbDevice& d, sUrb* urb, usbdevfs_urb* reaped);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_READ_AHEAD_H_
