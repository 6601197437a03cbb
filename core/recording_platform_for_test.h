// Tests only: a Platform whose "/dev/gpio" records every ioctl with its
// record bytes and keeps the output lines, so that tests can check exactly
// what the daemon sent to the driver.
#ifndef ZEQ_CORE_RECORDING_PLATFORM_FOR_TEST_H_
#define ZEQ_CORE_RECORDING_PLATFORM_FOR_TEST_H_

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/gpio.h"
#include "core/platform.h"

namespace zeq {

struct IoctlCall {
  unsigned long request;
  std::vector<uint32_t> words;
};

class RecordingPlatform : public Platform {
 public:
  RecordingPlatform() { setPlatformForTest(this); }
  ~RecordingPlatform() override { setPlatformForTest(nullptr); }

  int openDevice(const char* fixedPath, int flags) override {
    if (strcmp(fixedPath, "/dev/gpio") != 0 || !gpioPresent) {
      errno = ENOENT;
      return -1;
    }
    (void)flags;
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    gpioFd = fd;
    return fd;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    if (fd != gpioFd) {
      errno = EBADF;
      return -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t* w = static_cast<uint32_t*>(arg);
    switch (request) {
      case GPIO_IOC_READ_TICKS: {
        uint64_t t = ticks.load();
        memcpy(arg, &t, 8);
        return 0;
      }
      case GPIO_IOC_READ_INPUTS:
        w[0] = inputs.load();
        return 0;
      case GPIO_IOC_READ_LEDS:
        w[0] = ledMask;
        w[1] = w[2] = w[3] = w[4] = 0;
        return readFails ? -1 : 0;
      case GPIO_IOC_READ_BOARD:
        w[0] = boardWord;
        return readFails ? -1 : 0;
      case GPIO_IOC_LINES_ON:
        lines |= w[0];
        break;
      case GPIO_IOC_LINES_OFF:
        lines &= ~w[0];
        break;
    }
    size_t size = (request >> 16) & 0x3fff;
    calls.push_back({request, std::vector<uint32_t>(w, w + size / 4)});
    return 0;
  }

  int close(int fd) override {
    if (fd == gpioFd) gpioFd = -1;
    return ::close(fd);
  }

  uint64_t clockTicks() override { return clock.load(); }

  // The recorded calls of one request number.
  std::vector<IoctlCall> callsOf(unsigned long request) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<IoctlCall> out;
    for (const IoctlCall& c : calls) {
      if (c.request == request) out.push_back(c);
    }
    return out;
  }
  std::vector<IoctlCall> allCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }
  uint32_t lineMask() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

  bool gpioPresent = true;
  bool readFails = false;
  uint32_t ledMask = 0;
  uint32_t boardWord = 0;
  std::atomic<uint32_t> inputs{0};
  std::atomic<uint64_t> ticks{1000};
  std::atomic<uint64_t> clock{5000};
  std::atomic<int> gpioFd{-1};

  std::mutex mutex;
  std::vector<IoctlCall> calls;
  uint32_t lines = 0;
};

}  // namespace zeq

#endif  // ZEQ_CORE_RECORDING_PLATFORM_FOR_TEST_H_
