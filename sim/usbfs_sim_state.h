// The inside of the simulated usbfs (sim/usbfs_sim.h): emulated devices,
// open handles and URBs in flight, shared by the usbfs calls
// (usbfs_sim.cc) and the control channel (usbsim_control.cc). One mutex
// guards all of it; nothing waits while holding it.
#ifndef ZEQ_SIM_USBFS_SIM_STATE_H_
#define ZEQ_SIM_USBFS_SIM_STATE_H_

#include <linux/usbdevice_fs.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/usb_device_model.h"

namespace zeq::sim {

// usbfs memory for URB buffers and mappings, per bus, unless the board file
// says otherwise ("usbfs_memory_mb").
constexpr int kDefaultUsbfsMemoryMb = 16;

struct SimDevice;

// Bytes the kernel holds for a URB or a mapping, counted against the usbfs
// memory limit of their bus until the URB is freed (reaped, or dropped with
// its handle) or the mapping undone.
struct MemoryCharge {
  MemoryCharge() = default;
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;
  ~MemoryCharge() {
    if (pool) *pool -= bytes;
  }
  std::shared_ptr<std::atomic<int64_t>> pool;
  int64_t bytes = 0;
};

struct SimUrb {
  usbdevfs_urb* user = nullptr;  // the caller's structure, written at reap
  int fd = -1;
  uint8_t endpoint = 0;
  uint8_t type = 0;              // USBDEVFS_URB_TYPE_*
  int length = 0;                // bytes asked for (sum of packets for ISO)
  int packets = 0;
  std::vector<uint8_t> out;      // OUT data, copied at submit where the kernel would copy
  std::vector<uint8_t> in;       // IN data, copied into the buffer at reap
  // IN data of a pattern source, written straight into the buffer at reap.
  uint64_t patternPos = 0;
  size_t patternBytes = 0;
  int status = 0;
  int actual = 0;
  std::vector<std::pair<int, int>> iso;  // per packet: actual length, status
  uint64_t dueMs = 0;            // delayed completion (interrupt, ISO pacing)
  MemoryCharge charge;

  // A killed or discarded URB brings no IN data back.
  void dropInData() {
    in.clear();
    patternBytes = 0;
  }
};

struct SimHandle {
  int fd = -1;
  std::shared_ptr<SimDevice> device;
  uint64_t generation = 0;       // the enumeration the handle was opened on
  bool readOnly = false;
  bool gone = false;             // device vanished: everything answers ENODEV
  bool signalled = false;        // eventfd shows EPOLLOUT
  std::list<std::shared_ptr<SimUrb>> inflight;
  std::deque<std::shared_ptr<SimUrb>> completed;
};

struct Fault {
  int error = 0;
  int remaining = 0;  // -1 always
};

struct SimDevice {
  SimDevice() = default;
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;
  ~SimDevice();

  std::string name;
  std::shared_ptr<const Fixture> fixture;
  int bus = 1;
  std::string devpath;           // "3", "1.2"
  int port = 0;                  // 1-based port whose power line feeds it
  bool plugged = false;
  bool present = false;
  int devnum = 0;
  uint64_t generation = 0;
  std::string unplugMode = "spec";
  int activeConfig = 0;
  std::map<int, int> alternates;     // interface -> alternate setting
  std::map<int, int> claims;         // interface -> fd
  std::map<uint8_t, EndpointState> endpoints;
  std::map<std::string, Fault> faults;
  // The handles open on this device (owned by the state's table): a
  // completion looks only at these, not at every device's.
  std::vector<SimHandle*> openHandles;
  // The operation log: the newest lines in memory (for "log" and the
  // tests), every line in usbsim/<name>.log. The file stays open and is
  // written in blocks, flushed by the control thread, so that logging costs
  // a URB no system call.
  std::vector<std::string> log;
  std::string logPath;
  FILE* logFile = nullptr;

  std::string sysfsDir;              // while present
  std::string devpathKernel() const;  // "/devices/platform/zqsim/usb1/1-3"
};

struct Mapping {
  size_t length = 0;
  int fd = -1;
  std::shared_ptr<MemoryCharge> charge;
};

struct UsbfsSimState {
  std::string root;
  mutable std::recursive_mutex mutex;
  std::map<std::string, std::shared_ptr<SimDevice>> devices;
  std::map<int, std::shared_ptr<SimHandle>> handles;
  std::map<void*, Mapping> mappings;
  std::vector<std::string> violations;
  std::vector<std::string> simLog;
  std::map<int, int> nextDevnum;     // bus -> next device number
  // A device number for a device coming on |bus|: one no present device
  // of the bus holds.
  int takeDevnum(int bus);
  uint32_t powerLines = 0xffffffff;
  bool perPortPower = true;
  bool busPowerLine10 = false;       // products whose line 10 powers the whole bus
  std::map<int, bool> authorized;    // bus -> authorised
  // The kernel's usbfs memory limit, per bus here, and what each bus holds.
  int64_t memoryLimit = int64_t(kDefaultUsbfsMemoryMb) << 20;
  // Operation log lines kept in memory per device record (board.conf
  // "usbfs_log_lines"); the oldest half goes when they are full.
  size_t logLines = 8192;
  std::map<int, std::shared_ptr<std::atomic<int64_t>>> busMemory;
  // Time the daemon's threads spent inside the usbfs calls (wall clock of
  // the outermost call, nanoseconds) and the number of calls: the share of
  // a figure that stands for the kernel ("cost" of the control channel).
  std::atomic<uint64_t> callNs{0};
  std::atomic<uint64_t> callCount{0};
  uint64_t seqnum = 1000;
  uint64_t startMs = 0;
  std::function<void(const std::string&)> ueventSink;

  // Control thread.
  std::thread thread;
  std::atomic<bool> stopping{false};
  int wakeFd = -1;
  int listenFd = -1;

  uint64_t nowMs() const;
  void logOp(SimDevice& d, int fd, const std::string& text);
  // Writes out what the devices' log files hold back.
  void flushLogs();
  void violation(const std::string& text);
  // Completes what can complete on |d| now; signals the handles' eventfds.
  void pump(SimDevice& d);
  void complete(SimHandle& h, std::shared_ptr<SimUrb> urb);
  void signal(SimHandle& h);
  void unsignal(SimHandle& h);
  // Presence from plugged, power and authorisation; sends the uevents.
  void updatePresence(SimDevice& d);
  void sendUevent(const std::string& text);
  void wake();
  // Charges |bytes| to |bus| into |charge|; false (ENOMEM) beyond the limit.
  bool chargeMemory(int bus, int64_t bytes, MemoryCharge* charge);
  int64_t memoryInUse(int bus) const;
};

}  // namespace zeq::sim

#endif  // ZEQ_SIM_USBFS_SIM_STATE_H_
