#include "core/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>

#include "core/paths.h"
#include "sim/board.h"

namespace zeq {
namespace {

class RealPlatform : public Platform {
 public:
  int openDevice(const char* fixedPath, int flags) override {
    return ::open(boardPath(fixedPath).c_str(), flags | O_CLOEXEC);
  }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int close(int fd) override { return ::close(fd); }
};

std::atomic<Platform*> override{nullptr};

}  // namespace

uint64_t Platform::clockTicks() {
  struct tms unused;
  return uint64_t(times(&unused));
}

int Platform::setSystemClock(time_t seconds) {
  // Off the board (tests, the simulated board) the machine's clock is not
  // the appliance's to set.
  if (applianceRootRequired()) {
    errno = EPERM;
    return -1;
  }
  struct timeval tv = {seconds, 0};
  return settimeofday(&tv, nullptr);
}

Platform& realPlatform() {
  static RealPlatform* real = new RealPlatform;
  return *real;
}

Platform& platform() {
  if (Platform* p = override.load(std::memory_order_acquire)) return *p;
  // Built once and kept for the whole process: tasks may use it until exit.
  static Platform* chosen =
      simulatedBoard() ? sim::newSimulatedBoard(applianceRoot()) : &realPlatform();
  return *chosen;
}

void setPlatformForTest(Platform* replacement) {
  override.store(replacement, std::memory_order_release);
}

}  // namespace zeq
