// The seam between the daemon and the board's devices.
//
// Production code reaches the board's character devices ("/dev/gpio", the
// button devices, the flash partitions, the RTC), the 802.1Q and PHY ioctls and
// the sysfs mount only through Platform, so that a stand-in can answer for
// them where the board's kernel is missing. The real Platform is the plain
// system call on the path resolved by boardPath(); the daemon never chooses
// another one itself: whoever starts it may install one before runDaemon.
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
  // Positioned reads and writes on a descriptor of openDevice (the flash
  // partitions "/dev/mtdblock0" and "/dev/mtdblock1").
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
  virtual ssize_t pwrite(int fd, const void* data, size_t size, off_t offset);

  // The clock times() counts (1/100 s since boot), the tick source when the
  // GPIO counter cannot be read. The simulated board adds its
  // fast-forward offset here as it does to its counter.
  virtual uint64_t clockTicks();

  // Sets the system clock like settimeofday(2): 0, or -1 and errno. The
  // simulated board records the time instead of changing the host's clock.
  virtual int setSystemClock(time_t seconds);

  // The VLAN device "<parent>.<vlanId>" added, or |device| deleted, like the
  // SIOCSIFVLAN ioctl: 0, or -1 and errno.
  virtual int addVlanDevice(const char* parent, int vlanId);
  virtual int deleteVlanDevice(const char* device);

  // Reads register |reg| of the PHY at |phy| behind interface |ifname| like
  // SIOCGMIIREG: 1 on success with the value in |*value|, else 0.
  virtual int readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value);

  // Mounts sysfs on "/sys" unless "/proc/mounts" already lists it: 0, or -1
  // and errno.
  virtual int mountSysfs();

  // Mounts the SD card's FAT file system from the device |fixedSource|
  // ("/dev/mmcblk0p1") at |fixedTarget| ("/var/slot1"), read-only when
  // asked; unmounts it by force, lazily when a file on it is still open
  // (a card pulled while written must not stay mounted): 0, or -1 and
  // errno.
  virtual int mountCard(const char* fixedSource, const char* fixedTarget, bool readOnly);
  virtual int unmountCard(const char* fixedTarget);
  // Whether a live file system is mounted at |fixedTarget|: false when
  // nothing is mounted there any more or the mount died under its users
  // (ENOTCONN, EIO).
  virtual bool cardMountAlive(const char* fixedTarget);

  // Whether the Wi-Fi radio is there (asked through wifiPresent below):
  // the kernel lists "wlan0:" in "/proc/net/wireless". The simulated board
  // answers from its board.conf (`wifi_radio`), as no radio exists there.
  virtual bool wifiRadioListed();

  // Whether the board's clock device "/dev/rtc0" exists (asked without
  // opening it: the device admits one opener at a time). The simulated
  // board has one unless its board.conf says `rtc=0`.
  virtual bool rtcPresent();

  // Whether the packet filter tables this process sees are the appliance's
  // own to change (the input filter). On the board they always are. The
  // simulated board shares the kernel with the machine it runs on: there
  // only the tables of a named namespace made for the appliance (as
  // "ip netns add" makes them) are.
  virtual bool packetFilterIsOwn();
};

// The platform of this process: the installed one, else the real one.
Platform& platform();

// Whether the Wi-Fi radio is there, as the platform finds it (the kernel's
// list on the board, the board's configuration on the simulated one): the
// one radio check of start-up and the pages.
bool wifiPresent();

// A descriptor of Platform::openDevice, closed through the platform when
// its owner goes (the simulated board keeps state per descriptor).
class DeviceFd {
 public:
  DeviceFd(const char* fixedPath, int flags) : fd_(platform().openDevice(fixedPath, flags)) {}
  DeviceFd(const DeviceFd&) = delete;
  DeviceFd& operator=(const DeviceFd&) = delete;
  ~DeviceFd() {
    if (fd_ >= 0) platform().close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Installs the platform of the whole run (before runDaemon; never freed).
void installPlatform(Platform* platform);

// Tests only: replaces the platform (nullptr restores the default). The
// caller keeps ownership.
void setPlatformForTest(Platform* replacement);

// The plain system calls, for tests that want the real behaviour explicitly.
Platform& realPlatform();

}  // namespace zeq

#endif  // ZEQ_CORE_PLATFORM_H_
