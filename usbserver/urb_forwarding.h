// URB forwarding: a client's submit request becomes a ClientUrb, split into
// usbfs URBs (sub-URBs) that are submitted on the device's usbfs fd and
// reaped in the owner's thread; each reaped IN sub-URB is answered with a
// partial (0x101c) or final (0x1008) completion carrying its data, an OUT
// transfer with one final completion. Bulk-IN transfers of an endpoint run
// one after the other (the next one goes to the device before the previous
// one's data go out), isochronous IN ones share two sub-URBs in flight per
// endpoint; later requests wait their turn. Read-ahead data are kept per
// endpoint and serve only that endpoint's transfers. Abort and unlink
// discard the in-flight sub-URBs; a wrapper is freed only when none of its
// sub-URBs is in flight any more, so the kernel never writes into freed
// memory.
#ifndef ZEQ_USBSERVER_URB_FORWARDING_H_
#define ZEQ_USBSERVER_URB_FORWARDING_H_

#include <linux/usbdevice_fs.h>
#include <stdint.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "usbserver/client_protocol.h"
#include "usbserver/quirks.h"
#include "usbserver/usb_device.h"

namespace zeq {

struct EpollHandler;

constexpr int kUrbHeaderSize = 12;
constexpr int kIsoDescriptorSize = 16;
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

class ClientUrb : public UrbWrapper {
 public:
  ClientUrb(UsbDevice* device, int index, const RequestHeader& request, const uint8_t* urbHeader);
  ~ClientUrb() override;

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
  // allocated on its own; the kernel keeps the address while it is in flight.
  std::vector<usbdevfs_urb*> subs;
  int packets = 0;  // ISO packets of the whole transfer

  int count() const { return int(subs.size()); }
  usbdevfs_urb* sub(int i) const { return subs[size_t(i)]; }
  // Appends a zeroed sub-URB entry with room for |isoPackets| packets.
  usbdevfs_urb* addSub(int isoPackets);
};

// Kibibytes moved to (sent) and from (received) devices, for the status
// page; only transfers over 512 bytes count, rounded to the nearest KiB.
extern std::atomic<uint32_t> urbSentKiB, urbReceivedKiB;
// What a transfer of |length| bytes adds to those counters.
uint32_t transferKiB(int length);

// The names of the state bits of |w| for the status page, each followed by
// a space ("Unknown " for a bit without a name), at most 96 characters;
// "Error!" without a wrapper.
std::string urbStateText(const ClientUrb* w);

// The quirk rows of |table| that name |d| (by its cached device
// descriptor) share a bit with |flags|: 1, else 0.
int deviceQuirkIn(const UsbDevice& d, std::span<const DeviceQuirk> table, uint32_t flags);

// A GET_DESCRIPTOR of descriptor |kind| that is answered with a stall
// without asking the device: some devices hang on the device qualifier.
int descriptorStalled(const UsbDevice& d, std::span<const DeviceQuirk> table, int kind);

// The owner's control transfer on the device's open fd (time-out 1000 ms):
// the bytes moved, or -errno. A device that stops answering after a
// time-out until it is reset gets its reset here, at once.
int ownerControlTransfer(UsbDevice& d, std::span<const DeviceQuirk> table, int requestType, int bRequest,
                         int value, int index, uint8_t* buffer, int length);

// The request handlers and the reaping of one URB (owner's thread).
int submitUrbRequest(EpollHandler* handler, const RequestHeader& request);
int abortEndpointRequest(EpollHandler* handler, const RequestHeader& request);
int unlinkUrbRequest(EpollHandler* handler, const RequestHeader& request);
// Handles one reaped usbfs URB of device |index|: 0, or -1 when it was not
// the sub-URB its wrapper expected (the fd then leaves the epoll set).
int handleReapedUrb(int index, usbdevfs_urb* urb);

// Discards every wrapper of |d| (fd open): those with nothing in flight are
// freed now, the others when their discarded sub-URBs come back.
void destroyUrbs(UsbDevice& d);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_URB_FORWARDING_H_
