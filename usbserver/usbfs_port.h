// The seam between the USB server and the kernel's usbfs.
//
// Every usbfs call of the USB server (opening a device node, its ioctls,
// mapping transfer buffers from it, closing it) goes through UsbfsPort, so
// that a stand-in can answer for a USB core the machine lacks, with the
// kernel's own structures and numbers from <linux/usbdevice_fs.h>. The real
// port is the plain system call; whoever starts the daemon may install
// another before runDaemon. No code of the USB server calls ::open, ::ioctl,
// ::mmap or ::close on a usbfs descriptor itself.
#ifndef ZEQ_USBSERVER_USBFS_PORT_H_
#define ZEQ_USBSERVER_USBFS_PORT_H_

#include <linux/usbdevice_fs.h>
#include <stddef.h>
#include <sys/ioctl.h>

namespace zeq {

// The board kernel's own device reset, beside USBDEVFS_RESET.
constexpr unsigned long USBFS_ALT_RESET = _IO('U', 32);  // 0x5520

class UsbfsPort {
 public:
  virtual ~UsbfsPort() = default;

  // Each call behaves like the system call of the same name: -1 (MAP_FAILED
  // for map) and errno on failure. |fixedPath| is the appliance's own path
  // ("/dev/bus/usb/001/003"); the port resolves it against the root.
  virtual int open(const char* fixedPath, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // A shared read-write mapping of |length| bytes of the device at offset 0.
  virtual void* map(int fd, size_t length) = 0;
  virtual int unmap(void* addr, size_t length) = 0;
};

// The usbfs of this process: the installed port, else the plain system
// calls.
UsbfsPort& usbfs();

// Installs the port of the whole run (before runDaemon; never freed).
void installUsbfs(UsbfsPort* port);

// The plain system calls.
UsbfsPort& realUsbfs();

// Tests only: replaces the port (nullptr restores the default). The caller
// keeps ownership.
void setUsbfsForTest(UsbfsPort* replacement);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USBFS_PORT_H_
