// The USB device record: one UsbDevice per shareable device plugged into
// the appliance (the table of records is device_table.h). The record's
// operations live in one unit per concept: the record itself and its
// locking (usb_device.cc), its usbfs node and control transfers
// (usbfs_access.cc), descriptors and the string-descriptor cache
// (usb_descriptors.cc), interface claims (interface_claims.cc), transfer
// buffers (mmap_pool.h) and read-ahead data (read_ahead.h).
//
// Every usbfs call goes through usbfs() (usbserver/usbfs_port.h).
//
// Ownership (one rule for every thread): what a client task holds through
// a record it owns (state 3) -- its URB wrappers, read-ahead data, fd
// watcher, the fd itself and the device's configuration -- is changed by
// that task's thread alone; the owner's submit and reap therefore need no
// lock for them. Every other thread asks:
//  - another client's take-over (open), close, set configuration and abort
//    endpoint are handed to the owner's thread as work (runInOwnerThread,
//    usb_client_task.h), which carries them out between two polls and gives
//    the result back; the asking thread answers its client after that, or
//    with 3 / 16 when the owner did not take the work up in time (then
//    nothing was done: the request is withdrawn);
//  - reset, clear halt and release interface of any client only call
//    usbfs on the fd, under the device mutex (the owner closes its fd only
//    under it too), and touch nothing the owner holds;
//  - the timer task, the hotplug listener and the pages set flags
//    (resetPending, gone) or queue notices for the owner's thread and wake
//    it; a record that vanishes while in use is emptied once its owner lets
//    it go (UsbDevice::finishRemoval).
// Nobody writes to a client connection while holding a device mutex: a
// client that reads slowly must not hold up the other users of a device.
#ifndef ZEQ_USBSERVER_USB_DEVICE_H_
#define ZEQ_USBSERVER_USB_DEVICE_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/mutex_lock.h"
#include "usbserver/mmap_pool.h"
#include "usbserver/quirks.h"
#include "usbserver/read_ahead_data.h"

namespace zeq {

struct EpollHandler;
class sUrb;

constexpr int kUsbDeviceTableSize = 40;
constexpr int kMaxConfigurations = 32;
constexpr int kMaxConfigTotalLength = 8192;

// Record states.
enum : int { USB_EMPTY = 0, USB_PROBING = 1, USB_AVAILABLE = 2, USB_IN_USE = 3 };

struct StringCacheEntry {
  uint8_t index;
  uint16_t langId;
  int32_t length;  // 0: the device has no such string
  std::vector<uint8_t> data;
};

struct ConfigurationSlot {
  std::vector<uint8_t> interfaceNumbers;  // at most 64, alternates counted again
  std::vector<uint8_t> descriptor;        // the whole configuration set; empty: not read
};

class UsbDevice {
 public:
  UsbDevice();
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  // Copies the attach data of a work record (descriptors, texts, numbers);
  // the configuration copies move over.
  void takeAttachData(UsbDevice& work);

  void init(int state);

  // The usbfs node "/dev/bus/usb/BBB/DDD" (usbfs_access.cc): 1 opened (or open already), 0
  // failed. A failure because the device is gone (ENOENT, ENODEV, ENXIO)
  // of a present record reports the detachment and empties the record.
  int open(int flags);
  // Unmaps the pooled buffers and closes the fd: 1 when an fd was closed.
  int close();
  // Empties the record: closes an open fd, frees every URB wrapper and
  // watcher state, forgets descriptors and strings.
  void clear();
  // Empties a record marked gone once no client uses it; 1 when emptied.
  int finishRemoval();

  int hasQuirk(uint32_t flags) const;
  // In use by the client of |handler|.
  bool ownedBy(const EpollHandler* handler) const { return state == USB_IN_USE && owner == handler; }
  const char* speedText() const;
  // The index of this record in usbDevices (device_table.h), -1 for a work
  // record.
  int index() const;

  // String descriptors and their cache (usb_descriptors.cc).
  int readStringDescriptor(int fd, uint16_t langId, uint8_t index, uint8_t* buffer, int length);
  int readString(uint8_t index, char* text, int size);
  void readStrings();
  int findCachedDescriptor(uint16_t langId, uint8_t index, uint8_t* buffer, int size);
  void cacheDescriptor(uint16_t langId, uint8_t index, const uint8_t* data, int length);
  void clearDescriptorCache();

  // Descriptors and configurations (usb_descriptors.cc).
  int readDescriptors(const char* path);
  void freeConfigDescriptors();
  void forgetDescriptors();
  int scanConfiguration();
  int probe();
  // The interfaces of the active configuration (interface_claims.cc).
  ConfigurationSlot* activeConfig();
  int claimInterfaces();
  void releaseInterfaces();

  // Transfer buffers from the record's MMapPool over its open fd.
  uint8_t* takeBuffer(int size);
  void returnBuffer(uint8_t* buffer, int size);
  int pooledMappings();

  // Read-ahead data (read_ahead.cc): queues |length| bytes that came on
  // |endpoint|, tells how many wait for it, drops them all (set
  // configuration, empty record).
  void queueReadAhead(int endpoint, const uint8_t* data, int length);
  int readAheadBytes(int endpoint) const;
  void flushReadAhead();

  // The URB wrappers of urbList (urb.cc): the one whose sub-URB carries
  // |usercontext|, and the first client transfer with request id |id| that
  // is not discarded; nullptr when none.
  sUrb* holdsUrb(const void* usercontext);
  sUrb* findsUrb(uint32_t id);
  // Discards the in-flight sub-URBs of |urb|; they still come back through
  // the reap. 0 while some are in flight, else 1.
  int discardUrb(sUrb* urb);

  // The owner's address record {3, 4, 0, 0, 0, IPv4} or {4, 16, 0, 0, 0,
  // IPv6}: its length, 0 when not in use or unknown.
  int ownerAddress(uint8_t* buffer, int size);
  // The same as text ("a.b.c.d" or the IPv6 text); empty when unknown.
  std::string ownerAddressText();

  // --- The record (fields in the order of the record layout). ---
  std::atomic<int> state{USB_EMPTY};
  int speed = 0;
  int busNumber = 0;
  int level = 0;
  int devpathHash = 0;
  int deviceNumber = 0;
  int versionMajor = 0, versionMinor = 0;
  int deviceClass = 0, deviceSubClass = 0;
  int vendorId = 0, productId = 0;
  int bcdDeviceHigh = 0, bcdDeviceLow = 0;
  int keyIndex = 0;
  std::atomic<int> accessSecondsLeft{-1};
  char manufacturer[64] = {};
  char product[64] = {};
  char serial[64] = {};
  char sysfsName[64] = {};
  int maxPowerMa = 0;
  int major = 0, minor = 0;
  std::atomic<int> fd{-1};
  std::atomic<uint8_t> resetPending{0};
  uint32_t attachTicks = 0;
  int port = 0;
  uint8_t langIdKnown = 0;
  uint16_t langId = 0;
  uint8_t deviceDescriptor[18] = {};
  int activeConfiguration = -1;
  std::vector<ConfigurationSlot> configurations;
  std::list<StringCacheEntry> stringCache;
  uint8_t inEndpoints[4] = {1, 0, 0, 0};
  uint8_t outEndpoints[4] = {1, 0, 0, 0};
  uint8_t configurationCount = 0;
  uint8_t interfaceCount = 0;
  EpollHandler* fdWatcher = nullptr;
  EpollHandler* owner = nullptr;
  // Whether the owner's connection is a TLS one (set when it takes the
  // device, read by the pages through the face).
  bool ownerOverTls = false;
  std::list<std::unique_ptr<sUrb>> urbList;
  // Retired wrappers kept for the next transfers (urb.h); not counted
  // anywhere, holding no buffers.
  std::list<std::unique_ptr<sUrb>> spareUrbs;
  int urbCount = 0;
  // Sub-URB entries of the wrappers in urbList: bounded, so that requests
  // queued by a client cannot take the board's memory.
  int subUrbEntries = 0;
  std::deque<uint8_t> isoEndpoints;
  int readAheadSize = 0x4000;
  int readAheadUrbs = 0;
  uint64_t openTicks = 0;
  // Read-ahead data by bulk-IN endpoint: a transfer takes only the data of
  // its own endpoint, never another's.
  std::map<int, ReadAheadData> readAheadQueue;
  int queuedBytes = 0;  // over all endpoints
  int uasInterface = -1, uasAlternate = -1;
  uint8_t videoStream = 0;
  uint8_t isoFragments = 0;
  std::atomic<uint8_t> gone{0};

 private:
  // GET_DESCRIPTOR of string |index| asking the device for |asked| bytes;
  // |length| of them at most are copied to |buffer|.
  int askStringDescriptor(int fd, uint16_t langId, uint8_t index, int asked, uint8_t* buffer, int length);

  // The device mutex (recursive: helpers called with it held lock again),
  // taken only through UsbDeviceLock below.
  friend class UsbDeviceLock;
  pthread_mutex_t mutex_;
  MMapPool mmapPool_;
};

// Holds a device's mutex for a scope (muxIn with the caller's name, muxOut
// when the guard ends). unlock() lets go early, for a reply written after
// the locked part (see above: no writes under a device mutex); lock() takes
// it again.
//
//   UsbDeviceLock lock(d, "clearHalt");
//   if (!lock) return ...;  // only when the mutex itself failed
class UsbDeviceLock {
 public:
  UsbDeviceLock(UsbDevice& device, const char* caller) : device_(&device), caller_(caller) { lock(); }
  UsbDeviceLock(const UsbDeviceLock&) = delete;
  UsbDeviceLock& operator=(const UsbDeviceLock&) = delete;

  // Takes the mutex unless held; a failure prints "muxIn(caller) error:0x.."
  // and leaves it not held.
  void lock();
  void unlock() { hold_.reset(); }
  explicit operator bool() const { return hold_.has_value(); }

 private:
  UsbDevice* device_;
  const char* caller_;
  std::optional<MutexLock> hold_;
};

// The quirk rows of |table| that name |d| (by its cached device
// descriptor) share a bit with |flags|: 1, else 0.
int deviceQuirkIn(const UsbDevice& d, std::span<const DeviceQuirk> table, uint32_t flags);

// Speed code of the sysfs "speed" text; |ok| (when given) false for an
// unknown text, which counts as full speed.
int parseSpeed(const char* text, bool* ok = nullptr);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_DEVICE_H_
