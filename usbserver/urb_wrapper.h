// The transfer wrapper sUrb: one client transfer (or one read-ahead URB of
// the server), split into usbfs URBs (sub-URBs) that the device's record
// owns in its urbList; its states and the wire's transfer types. A header
// of its own so that the record can hold wrappers without knowing what is
// done with them (urb.h); the members are defined in urb.cc.
#ifndef ZEQ_USBSERVER_URB_WRAPPER_H_
#define ZEQ_USBSERVER_URB_WRAPPER_H_

#include <linux/usbdevice_fs.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "usbserver/client_protocol.h"

namespace zeq {

class UsbDevice;

// Wrapper states.
enum : uint32_t {
  URB_PREPARED = 0x1,
  URB_BUSY = 0x2,
  URB_SENT = 0x4,
  URB_DISCARDED = 0x8,
  URB_DONE = 0x10,
  URB_PREFETCHER = 0x100,
  URB_PREFETCH_WAIT = 0x200,
  URB_ERROR = 0x10000000,
  URB_ABORT = 0x20000000,
};

// A transfer that already has its answer, or will never get one.
constexpr uint32_t kUrbSettled = URB_DONE | URB_DISCARDED | URB_ERROR | URB_ABORT;

// USB transfer types of the wire.
enum : int { WIRE_ISO = 0, WIRE_INTERRUPT = 1, WIRE_CONTROL = 2, WIRE_BULK = 3 };

class sUrb {
 public:
  sUrb(UsbDevice* device, int index, const UsbRequestHeader& request, const uint8_t* urbHeader);
  ~sUrb();
  sUrb(const sUrb&) = delete;
  sUrb& operator=(const sUrb&) = delete;

  // A retired wrapper made the wrapper of a new transfer, as the
  // constructor would make it.
  void renew(int index, const UsbRequestHeader& request, const uint8_t* urbHeader);
  // Ends the wrapper's transfer without freeing it: its buffers go back to
  // the device and its plain sub-URB entries are kept for the next
  // transfer; nothing of it may be in flight.
  void retire();

  UsbDevice* device;
  int deviceIndex;
  uint32_t word0;
  uint32_t id;
  int endpoint;
  int wireType;
  bool in;
  uint32_t state = URB_PREPARED;
  int next = 0;       // next sub-URB to submit
  int completed = 0;  // sub-URBs reaped (or failed at submit)
  int inFlight = 0;   // submitted and not yet reaped
  // Each entry is a usbfs URB followed by its ISO packet entries, so it is
  // allocated on its own (calloc, for the variable tail); the kernel keeps
  // the address while it is in flight.
  struct FreeSubUrb {
    void operator()(usbdevfs_urb* u) const { free(u); }
  };
  using SubUrbPtr = std::unique_ptr<usbdevfs_urb, FreeSubUrb>;
  std::vector<SubUrbPtr> subs;
  int packets = 0;  // ISO packets of the whole transfer

  int count() const { return int(subs.size()); }
  usbdevfs_urb* subUrb(int i) const { return subs[size_t(i)].get(); }
  usbdevfs_urb* nextSubUrb() const { return subUrb(next); }
  usbdevfs_urb* nextReapedSubUrb() const { return subUrb(completed); }
  bool isBulk() const { return wireType == WIRE_BULK; }
  bool isIso() const { return wireType == WIRE_ISO; }
  // Appends a zeroed sub-URB entry with room for |isoPackets| packets.
  usbdevfs_urb* addSubUrb(int isoPackets);

 private:
  void begin(int index, const UsbRequestHeader& request, const uint8_t* urbHeader);

  bool live_ = false;  // counted in its record (between begin and retire)
  std::vector<int> subPackets_;             // ISO packet room of each of subs
  std::vector<SubUrbPtr> spareSubs_;        // plain entries kept by retire
};

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_WRAPPER_H_
