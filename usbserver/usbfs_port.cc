#include "usbserver/usbfs_port.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "core/paths.h"

namespace zeq {
namespace {

class RealUsbfs : public UsbfsPort {
 public:
  int open(const char* fixedPath, int flags) override {
    return ::open(boardPath(fixedPath).c_str(), flags | O_CLOEXEC);
  }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* map(int fd, size_t length) override {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  int unmap(void* addr, size_t length) override { return ::munmap(addr, length); }
};

std::atomic<UsbfsPort*> installed{nullptr};
std::atomic<UsbfsPort*> override{nullptr};

}  // namespace

UsbfsPort& realUsbfs() {
  static RealUsbfs* real = new RealUsbfs;
  return *real;
}

UsbfsPort& usbfs() {
  if (UsbfsPort* p = override.load(std::memory_order_acquire)) return *p;
  if (UsbfsPort* p = installed.load(std::memory_order_acquire)) return *p;
  return realUsbfs();
}

void installUsbfs(UsbfsPort* port) { installed.store(port, std::memory_order_release); }

void setUsbfsForTest(UsbfsPort* replacement) {
  override.store(replacement, std::memory_order_release);
}

}  // namespace zeq
