#include "core/gpio.h"

#include <fcntl.h>
#include <sys/times.h>

#include "core/platform.h"

namespace zeq {
namespace {

std::atomic<bool> tickFallback{false};
std::atomic<bool> tickBaseSet{false};
uint64_t tickBase = 0;
pthread_mutex_t tickBaseLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

GpioDevice::GpioDevice() { pthread_mutex_init(&lock_, nullptr); }

GpioDevice::~GpioDevice() { pthread_mutex_destroy(&lock_); }

int GpioDevice::open() {
  pthread_mutex_lock(&lock_);
  if (fd_.load() < 0) fd_ = platform().openDevice("/dev/gpio", O_RDWR);
  int ok = fd_.load() >= 0 ? 1 : 0;
  pthread_mutex_unlock(&lock_);
  return ok;
}

int GpioDevice::close() {
  pthread_mutex_lock(&lock_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) platform().close(fd);
  pthread_mutex_unlock(&lock_);
  return fd >= 0 ? 1 : 0;
}

int GpioDevice::ioctl(unsigned long request, void* record) {
  pthread_mutex_lock(&lock_);
  int fd = fd_.load();
  int rc = fd < 0 ? -1 : platform().ioctl(fd, request, record);
  pthread_mutex_unlock(&lock_);
  return rc;
}

uint64_t GpioDevice::getTicks() {
  uint64_t value = 0;
  bool fromDevice = false;
  if (!tickFallback.load(std::memory_order_relaxed)) {
    fromDevice = ioctl(GPIO_IOC_READ_TICKS, &value) == 0;
    if (!fromDevice) tickFallback = true;
  }
  if (!fromDevice) {
    struct tms unused;
    value = uint64_t(times(&unused));
  }
  if (!tickBaseSet.load(std::memory_order_acquire)) {
    pthread_mutex_lock(&tickBaseLock);
    if (!tickBaseSet.load(std::memory_order_relaxed)) {
      tickBase = value;
      tickBaseSet.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(&tickBaseLock);
  }
  return value - tickBase;
}

GpioDevice& gpioDevice() {
  // Lives for the whole process: tasks may read ticks until the last moment.
  static GpioDevice* device = new GpioDevice;
  return *device;
}

uint64_t nowTicks() { return gpioDevice().getTicks(); }

}  // namespace zeq
