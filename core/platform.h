// The seam between the daemon and the board's devices.
//
// Production code reaches the board's character devices ("/dev/gpio", the
// button devices, and later usbfs, flash, the RTC) only through Platform, so
// that the simulated board can stand in for them. The real Platform is the
// plain system call on the path resolved by boardPath(); the simulated one
// (folder sim/) answers the same ioctls from an in-process board model.
#ifndef ZEQ_CORE_PLATFORM_H_
#define ZEQ_CORE_PLATFORM_H_

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace zeq {

class Platform {
 public:
  virtual ~Platform() = default;

  // Each call behaves like the system call of the same name: -1 and errno on
  // failure. |fixedPath| is the appliance's own path ("/dev/gpio").
  virtual int openDevice(const char* fixedPath, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual int close(int fd) = 0;

  // The process clock of times() in ticks of 1/100 s: the tick source when
  // the GPIO counter cannot be read. The simulated board adds its
  // fast-forward offset here as it does to its counter.
  virtual uint64_t clockTicks();

  // Sets the system clock like settimeofday(2): 0, or -1 and errno. The
  // simulated board records the time instead of changing the host's clock.
  virtual int setSystemClock(time_t seconds);
};

// The platform of this process: the simulated board when ZEQ_ROOT names a
// directory other than "/", else the real one.
Platform& platform();

// Tests only: replaces the platform (nullptr restores the default). The
// caller keeps ownership.
void setPlatformForTest(Platform* replacement);

// The plain system calls, for tests that want the real behaviour explicitly.
Platform& realPlatform();

}  // namespace zeq

#endif  // ZEQ_CORE_PLATFORM_H_
