// The simulated usbfs: stands in for the kernel's USB core when the daemon
// runs on the simulated board. It answers the usbfs calls of the USB server
// (through UsbfsPort) from emulated devices, with the kernel's own
// struct usbdevfs_urb and ioctl numbers, and behaves like usbfs where the
// daemon can tell: URB data and status reach the caller's structures only at
// reap time, readiness is real (an inverted eventfd that reports EPOLLOUT
// while completions wait), unplugged devices answer ENODEV, and plugging or
// unplugging sends the kernel's "add@"/"remove@" uevents on netlink, and
// URB buffers and mappings count against the usbfs memory limit (per bus;
// "usbfs_memory_mb" of sim/board.conf, 16 MiB by default): a submit or
// mapping beyond it fails with ENOMEM.
//
// A device is present while it is plugged, its port's power line is on (the
// simulated GPIO's sim/gpio.state) and its bus is authorised
// (sys/bus/usb/drivers/usb/usb<N>/authorized); a change of either plugs or
// unplugs it, with a new device number each time it comes back.
//
// Files below the root:
//   usbsim/ctl               control socket (UNIX stream, one command a line)
//   usbsim/<name>.log        operation log of device <name>, one line a call
//                            (the newest "usbfs_log_lines" of sim/board.conf,
//                            8192 by default, also in memory, for "log")
//   usbsim/sim.log           calls on unknown descriptors, authorisation
//   sys/devices/platform/zqsim/usb<B>/<B>-<devpath>/   sysfs of a present device
//
// Control commands (reply "ok ..." or "err ..."):
//   plug <name> <fixture-dir> [bus=<n>] [devpath=<p>] [port=<n>]
//   unplug <name> [mode=spec|linux]
//   feed <name> <ep> <hex>|pattern:<n>     data for an IN endpoint
//   stall <name> <ep>                      the endpoint answers -EPIPE
//   fault <name> <op> <errno> [once|<n>|always]
//       op: open claim setconfig setinterface reset altreset clearhalt
//           resetep control submit
//   inject <raw uevent text>               "\0" separates the texts
//   power <hex>                            the power lines, until gpio.state changes
//   log <name>                             "ok <n>" and n lines
//   state                                  "ok " and one line of JSON
//   cost                                   "ok ns=<n> calls=<n>": the time the
//                                          daemon spent inside the usbfs calls
#ifndef ZEQ_SIM_USBFS_SIM_H_
#define ZEQ_SIM_USBFS_SIM_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usbserver/usbfs_port.h"

namespace zeq::sim {

struct UsbfsSimState;

class UsbfsSim : public UsbfsPort {
 public:
  // A simulated usbfs rooted at |root|; the caller owns it.
  static UsbfsSim* create(const std::string& root);

  explicit UsbfsSim(const std::string& root);
  ~UsbfsSim() override;

  int open(const char* fixedPath, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* map(int fd, size_t length) override;
  int unmap(void* addr, size_t length) override;

  // One control command; the reply without its line end.
  std::string command(const std::string& line);

  // Starts the thread that serves usbsim/ctl, runs delayed completions and
  // watches the power lines and the bus authorisation files. False when the
  // socket cannot be made.
  bool startControl();
  void stopControl();

  // Where uevents go. The default is netlink multicast group 1 of this
  // process's network namespace, refused in the host's own namespace.
  void setUeventSink(std::function<void(const std::string&)> sink);

  // The power lines (bit n = line n); a device of a port whose line is off
  // is absent.
  void setPowerLines(uint32_t lines);

  // Breaches of the usbfs contract seen so far (double submit, short
  // isochronous buffer, unknown descriptor).
  std::vector<std::string> violations() const;
  // Devices, handles, in-flight and queued URBs, mappings, violations.
  std::string stateJson() const;
  std::vector<std::string> operationLog(const std::string& device) const;
  int openHandles() const;

  // Completes what is due now; the control thread calls it by itself.
  // Returns the milliseconds until the next delayed completion, -1 for none.
  int runTimers();

  // The power state and authorisation files, re-read (the control thread
  // does this when they change).
  void rereadPowerAndAuthorisation();

 private:
  std::unique_ptr<UsbfsSimState> s_;
};

// The uevent text of a USB device as the kernel sends it (NUL-separated).
std::string usbDeviceUevent(const std::string& action, const std::string& devpath, int bus,
                            int devnum, uint16_t vendor, uint16_t product, uint16_t bcdDevice,
                            const uint8_t* deviceDescriptor, uint64_t seqnum);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_USBFS_SIM_H_
