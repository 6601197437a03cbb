// The USB device records: one UsbDevice per shareable device plugged into
// the appliance, in the fixed table usbDevices (the index is the device
// index of the client protocol), and the usbfs access layer of a record:
// its device node, descriptors read from sysfs, the string-descriptor cache,
// configuration scanning, interface claims, control transfers and the pool
// of usbfs-mapped transfer buffers.
//
// Every usbfs call goes through usbfs() (usbserver/usbfs_port.h).
//
// Ownership (one rule for every thread): only the client task that owns a
// record (state 3) closes its fd, frees its fd watcher and its URB wrappers.
// Other threads set flags (resetPending, gone) and wake the owner; a record
// that vanishes while in use is emptied once its owner lets it go
// (UsbDevice::finishRemoval).
#ifndef ZEQ_USBSERVER_USB_DEVICE_H_
#define ZEQ_USBSERVER_USB_DEVICE_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeq {

struct EpollHandler;

constexpr int kUsbDeviceTableSize = 40;
constexpr int kMaxConfigurations = 32;
constexpr int kMaxConfigTotalLength = 8192;
constexpr int kMaxPooledMappings = 64;

// Record states.
enum : int { USB_EMPTY = 0, USB_PROBING = 1, USB_AVAILABLE = 2, USB_IN_USE = 3 };

// A URB wrapper of the forwarding layer; the record owns its wrappers.
struct UrbWrapper {
  virtual ~UrbWrapper() = default;
};

// The data read ahead on one endpoint: one chunk per completed read-ahead
// URB, oldest first, and their bytes.
struct ReadAheadData {
  std::deque<std::vector<uint8_t>> chunks;
  int bytes = 0;
};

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

  // The device mutex (recursive: helpers called with it held lock again).
  // muxIn prints "muxIn(caller) error:0x.." and returns 0 when it fails.
  int muxIn(const char* caller);
  void muxOut();

  // The usbfs node "/dev/bus/usb/BBB/DDD": 1 opened (or open already), 0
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
  const char* speedText() const;
  // The index of this record in usbDevices, -1 for a work record.
  int index() const;

  // String descriptors and their cache.
  int readStringDescriptor(int fd, uint16_t langId, uint8_t index, uint8_t* buffer, int length);
  int readString(uint8_t index, char* text, int size);
  void readStrings();
  int findCachedDescriptor(uint16_t langId, uint8_t index, uint8_t* buffer, int size);
  void cacheDescriptor(uint16_t langId, uint8_t index, const uint8_t* data, int length);
  void clearDescriptorCache();

  // Descriptors and configurations.
  int readDescriptors(const char* path);
  void freeConfigDescriptors();
  void forgetDescriptors();
  int scanConfiguration();
  int probe();
  ConfigurationSlot* activeConfig();
  int claimInterfaces();
  void releaseInterfaces();

  // Transfer buffers: heap below MinMMap, else usbfs mappings pooled by
  // exact size.
  uint8_t* takeBuffer(int size);
  void returnBuffer(uint8_t* buffer, int size);
  int pooledMappings();

  // Read-ahead data: queues |length| bytes that came on |endpoint|, tells
  // how many wait for it, drops them all (set configuration, empty record).
  void queueReadAhead(int endpoint, const uint8_t* data, int length);
  int readAheadBytes(int endpoint) const;
  void flushReadAhead();

  // The owner's address record {3, 4, 0, 0, 0, IPv4} or {4, 16, 0, 0, 0,
  // IPv6}: its length, 0 when not in use or unknown.
  int ownerAddress(uint8_t* buffer, int size);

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
  std::list<std::unique_ptr<UrbWrapper>> urbList;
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
  void unmapPool();

  pthread_mutex_t mutex_;
  std::mutex poolMutex_;
  std::deque<uint8_t*> mmapPool_;  // mapping starts, head first
};

// The table; only the first maxDevices records are used.
extern UsbDevice usbDevices[kUsbDeviceTableSize];
extern std::atomic<int> maxDevices;
extern std::atomic<int> maxUrbIn, maxUrbOut;
// Smallest buffer taken from usbfs mappings; 0 turns the pool off.
extern std::atomic<int> MinMMap;

// maxDevices of a product with |ports| USB ports.
int computeMaxDevices(uint32_t product, int ports);
// Sets maxDevices for this product, writes `usbDevNumber` and hides the
// per-device parameters above it (the server task's constructor).
void setupDeviceTable();

bool validDeviceIndex(int index);
bool deviceSlotValid(int index, int port);

// Speed code of the sysfs "speed" text; |ok| (when given) false for an
// unknown text, which counts as full speed.
int parseSpeed(const char* text, bool* ok = nullptr);

// USBDEVFS_CONTROL through usbfs(); the buffer is zeroed first for IN
// requests only. -1 when fd < 0.
int usbControlTransfer(int fd, int requestType, int request, int value, int index, uint8_t* buffer,
                       int length, int timeoutMs);

// Mounts sysfs when missing and creates "/dev/bus/usb" (mode 0777, the
// file-creation mask cleared only meanwhile). 1 when the folder exists.
int prepareUsbfs();
// 0 when a line of "/proc/mounts" contains |text|, -1 otherwise.
int isMounted(const char* text);

// One text of a present record for the pages and mails (selectors 1..7);
// -1 for an invalid index or an empty record, else the text's length.
int query_usb_device_info(int index, int selector, char* buffer, int size);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_DEVICE_H_
