#include "core/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_vlan.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/paths.h"
#include "core/system_info.h"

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

std::atomic<Platform*> installed{nullptr};
std::atomic<Platform*> override{nullptr};

// The interface ioctls need a socket of any family; -1 and errno when none
// can be had.
int interfaceIoctl(unsigned long request, void* arg) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int rc = ::ioctl(s, request, arg);
  int saved = errno;
  ::close(s);
  errno = saved;
  return rc;
}

int vlanIoctl(int command, const char* device, int vlanId) {
  struct vlan_ioctl_args request;
  memset(&request, 0, sizeof request);
  request.cmd = command;
  snprintf(request.device1, sizeof request.device1, "%s", device);
  request.u.VID = vlanId;
  return interfaceIoctl(SIOCSIFVLAN, &request);
}

// True when a line of "/proc/mounts" names |mountPoint| as its mount point.
bool listedInMounts(const char* mountPoint) {
  FILE* f = fopen("/proc/mounts", "re");
  if (f == nullptr) return false;
  char device[256], point[256];
  bool found = false;
  while (!found && fscanf(f, "%255s %255s %*[^\n]", device, point) == 2) {
    found = strcmp(point, mountPoint) == 0;
  }
  fclose(f);
  return found;
}

}  // namespace

ssize_t Platform::pread(int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}

ssize_t Platform::pwrite(int fd, const void* data, size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

uint64_t Platform::clockTicks() {
  // The count times() returns (1/100 s since boot), read through the vDSO:
  // the client tasks read the clock with every request, and times() is a
  // system call each time.
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 100 + uint64_t(now.tv_nsec) / 10000000;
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

int Platform::addVlanDevice(const char* parent, int vlanId) {
  return vlanIoctl(ADD_VLAN_CMD, parent, vlanId);
}

int Platform::deleteVlanDevice(const char* device) { return vlanIoctl(DEL_VLAN_CMD, device, 0); }

int Platform::readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value) {
  struct ifreq request;
  memset(&request, 0, sizeof request);
  snprintf(request.ifr_name, IFNAMSIZ, "%s", ifname);
  mii_ioctl_data* mii = reinterpret_cast<mii_ioctl_data*>(&request.ifr_data);
  mii->phy_id = uint16_t(phy);
  mii->reg_num = uint16_t(reg);
  if (interfaceIoctl(SIOCGMIIREG, &request) != 0) return 0;
  *value = mii->val_out;
  return 1;
}

int Platform::mountSysfs() {
  if (listedInMounts("/sys")) return 0;
  return mount("none", "/sys", "sysfs", 0, nullptr);
}

int Platform::mountCard(const char* fixedSource, const char* fixedTarget, bool readOnly) {
  return mount(boardPath(fixedSource).c_str(), boardPath(fixedTarget).c_str(), "vfat",
               readOnly ? MS_RDONLY : 0, "utf8=1");
}

int Platform::unmountCard(const char* fixedTarget) {
  std::string target = boardPath(fixedTarget);
  if (umount2(target.c_str(), MNT_FORCE) == 0) return 0;
  if (errno != EBUSY) return -1;
  return umount2(target.c_str(), MNT_DETACH);
}

bool Platform::cardMountAlive(const char* fixedTarget) {
  std::string target = boardPath(fixedTarget);
  std::string parent = target.substr(0, target.find_last_of('/'));
  struct stat mounted, below;
  if (stat(target.c_str(), &mounted) != 0 || stat(parent.empty() ? "/" : parent.c_str(), &below) != 0) {
    return false;
  }
  return mounted.st_dev != below.st_dev;
}

bool Platform::wifiRadioListed() { return wifiListedByKernel(); }

bool Platform::rtcPresent() { return access(boardPath("/dev/rtc0").c_str(), F_OK) == 0; }

bool Platform::packetFilterIsOwn() { return true; }

Platform& realPlatform() {
  static RealPlatform* real = new RealPlatform;
  return *real;
}

Platform& platform() {
  if (Platform* p = override.load(std::memory_order_acquire)) return *p;
  if (Platform* p = installed.load(std::memory_order_acquire)) return *p;
  return realPlatform();
}

bool wifiPresent() { return platform().wifiRadioListed(); }

void installPlatform(Platform* platform) { installed.store(platform, std::memory_order_release); }

void setPlatformForTest(Platform* replacement) {
  override.store(replacement, std::memory_order_release);
}

}  // namespace zeq
