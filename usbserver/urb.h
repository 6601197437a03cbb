// The transfer wrapper sUrb: one client transfer (or one read-ahead URB of
// the server), split into usbfs URBs (sub-URBs) that the device's record
// owns in its urbList. Also what every unit of URB forwarding shares: the
// wrapper states, the wire's transfer types, the split of a transfer, the
// transfer counters, and the life of a wrapper in its record's list (a
// wrapper is freed only when none of its sub-URBs is in flight any more,
// so the kernel never writes into freed memory).
#ifndef ZEQ_USBSERVER_URB_H_
#define ZEQ_USBSERVER_URB_H_

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "usbserver/client_protocol.h"
#include "usbserver/usb_device.h"

namespace zeq {

constexpr int kUrbHeaderSize = 12;
// The largest non-bulk transfer the usbfs accepts in one piece.
constexpr uint32_t kMaxSingleUrbBytes = 16u << 20;
// Bulk transfers are split into at most this many sub-URBs.
constexpr uint32_t kMaxBulkSubUrbs = 4096;
// The most ISO packets one request may carry.
constexpr uint32_t kMaxIsoPacketsPerRequest = 1024;
// Sub-URB entries all queued and running transfers of one device may hold
// (a 256 MiB bulk transfer takes 4096): a request beyond it is refused with
// status 3 / 12.
constexpr int kMaxQueuedSubUrbs = 8192;
// ISO packets per sub-URB of a device that takes ISO fragments.
constexpr int kIsoFragmentPackets = 32;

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

// One piece of a split transfer.
struct SubUrbPlan {
  int length;
};

// The split of a bulk or interrupt transfer of |length| bytes: bulk (unless
// |videoStream|) in pieces of at most |maxPiece| bytes, one empty piece for
// 0 bytes; every other transfer in one piece.
std::vector<SubUrbPlan> planSubUrbs(int wireType, uint32_t length, int maxPiece, bool videoStream);

// The same split without a list (a submit allocates nothing for it): the
// number of pieces and the length of each.
struct SubUrbSplit {
  uint32_t length;
  uint32_t piece;  // the largest piece; 0 when the transfer is one piece
  int count() const { return piece == 0 || length == 0 ? 1 : int((length + piece - 1) / piece); }
  int lengthOf(int i) const {
    if (piece == 0) return int(length);
    const uint32_t start = uint32_t(i) * piece;
    return start >= length ? 0 : int(length - start < piece ? length - start : piece);
  }
};
SubUrbSplit splitSubUrbs(int wireType, uint32_t length, int maxPiece, bool videoStream);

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

// Retired wrappers a record keeps for its next transfers, so that a
// client's steady stream of transfers allocates nothing per transfer.
constexpr size_t kSpareUrbsPerDevice = 32;

// The wrapper of a new transfer of |d|, not yet in its urbList: a retired
// one of the record's when there is one. Appended by appendUrb; one that is
// not goes back to the record's spares.
class NewUrb {
 public:
  NewUrb(UsbDevice& d, int index, const UsbRequestHeader& request, const uint8_t* urbHeader);
  ~NewUrb();
  NewUrb(const NewUrb&) = delete;
  NewUrb& operator=(const NewUrb&) = delete;

  sUrb* get() const { return node_.empty() ? nullptr : node_.front().get(); }
  sUrb* operator->() const { return get(); }

 private:
  friend sUrb* appendUrb(UsbDevice& d, NewUrb&& urb);
  UsbDevice& d_;
  std::list<std::unique_ptr<sUrb>> node_;  // the one wrapper, in a list node of its own
};

// Appends |urb| to its record's urbList (under the device mutex).
sUrb* appendUrb(UsbDevice& d, NewUrb&& urb);
sUrb* appendUrb(UsbDevice& d, std::unique_ptr<sUrb> urb);
// Removes |urb| from the list and retires it now (kept among the record's
// spares, or freed): nothing of it may be in flight.
void freeUrb(UsbDevice& d, sUrb* urb);
// Discards what of |urb| is in flight and frees it once nothing is any
// more (at once when nothing was); true when it was freed now.
bool deleteUrb(UsbDevice& d, sUrb* urb);

// Kibibytes moved to (sent) and from (received) devices, for the status
// page; only transfers over 512 bytes count, rounded to the nearest KiB.
extern std::atomic<uint32_t> urbSentKiB, urbReceivedKiB;
// What a transfer of |length| bytes adds to those counters.
uint32_t transferKiB(int length);

// The names of the state bits of |urb|, each followed by a space ("Unknown "
// for a bit without a name), at most 96 characters; "Error!" without a
// wrapper.
std::string urbStateText(const sUrb* urb);

// A negative errno as a completion carries it (-1 for no errno).
inline uint32_t negativeErrno(int error) { return uint32_t(-(error != 0 ? error : 1)); }

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_H_
