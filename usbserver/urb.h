// What every unit of URB forwarding shares beside the transfer wrapper
// (urb_wrapper.h): the limits and the split of a transfer, the transfer
// counters, and the life of a wrapper in its record's list (a wrapper is
// freed only when none of its sub-URBs is in flight any more, so the kernel
// never writes into freed memory).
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
#include "usbserver/urb_wrapper.h"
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
