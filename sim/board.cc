#include "sim/board.h"
#include "sim/board_conf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "sim/card_mounts.h"
#include "sim/flash_model.h"
#include "sim/gpio_model.h"
#include "sim/phy_model.h"
#include "sim/vlan_model.h"

namespace zeq::sim {
namespace {

enum class Device { kGpio, kButtonConfig, kRtc };

// Whether this process's network namespace is one that "ip netns add" named
// (a file below /run/netns is the same namespace).
bool inNamedNetworkNamespace() {
  struct stat own;
  if (stat("/proc/self/ns/net", &own) != 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/run/netns"), closedir);
  if (dir == nullptr) return false;
  while (struct dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat ns;
    std::string path = std::string("/run/netns/") + entry->d_name;
    if (stat(path.c_str(), &ns) == 0 && ns.st_ino == own.st_ino && ns.st_dev == own.st_dev) return true;
  }
  return false;
}

class SimulatedBoard : public Platform {
 public:
  explicit SimulatedBoard(const std::string& root) : root_(root), gpio_(root), flash_(root) {}

  int openDevice(const char* fixedPath, int flags) override {
    std::string_view path(fixedPath);
    if (path == "/dev/gpio") return openModel(Device::kGpio);
    if (path == "/dev/button") return openModel(Device::kButtonConfig);
    if (path == "/dev/rtc0") {
      if (!rtcPresent()) {
        errno = ENOENT;
        return -1;
      }
      return openModel(Device::kRtc);
    }
    if (FlashModel::isPartition(path)) return flash_.open(path, flags);
    if (path.size() == 12 && path.substr(0, 11) == "/dev/button" && path[11] >= '0' &&
        path[11] <= '3') {
      return openButtonEvents(path[11] - '0', flags);
    }
    return ::open((root_ + fixedPath).c_str(), flags | O_CLOEXEC);
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    Device device;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = devices_.find(fd);
      if (it == devices_.end()) return ::ioctl(fd, request, arg);
      device = it->second;
    }
    if (device == Device::kRtc) return rtcIoctl(request, arg);
    return device == Device::kGpio ? gpio_.gpioIoctl(request, arg) : gpio_.buttonIoctl(request, arg);
  }

  uint64_t clockTicks() override { return Platform::clockTicks() + gpio_.tickOffset(); }

  // RTC_SET_TIME appends the time to sim/rtc_set as "YYYY-MM-DD HH:MM:SS".
  int rtcIoctl(unsigned long request, void* arg) {
    if (request != RTC_SET_TIME || arg == nullptr) {
      errno = ENOTTY;
      return -1;
    }
    const rtc_time* t = static_cast<const rtc_time*>(arg);
    char line[64];
    int length = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d\n", t->tm_year + 1900,
                          t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return appendLine(root_ + "/sim/rtc_set", std::string(line, size_t(length)));
  }

  // Appends the requested time to sim/clock_set, one decimal number a line.
  int setSystemClock(time_t seconds) override {
    return appendLine(root_ + "/sim/clock_set", std::to_string(int64_t(seconds)) + "\n");
  }

  int addVlanDevice(const char* parent, int vlanId) override { return sim::addVlanDevice(parent, vlanId); }
  int deleteVlanDevice(const char* device) override { return sim::deleteVlanDevice(device); }
  int readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value) override {
    return sim::readPhyRegister(ifname, phy, reg, value);
  }
  // The host's /sys is the kernel's own: never mounted from here.
  int mountSysfs() override { return 0; }
  // No radio exists here: the board's configuration says whether one does.
  bool wifiRadioListed() override {
    auto conf = readBoardConf(root_);
    auto it = conf.find("wifi_radio");
    return it != conf.end() && it->second != 0;
  }

  // The kernel here is the machine's own: the appliance's filter goes only
  // into a namespace made for it, never into the tables of the host.
  bool packetFilterIsOwn() override { return inNamedNetworkNamespace(); }

  // The clock device is there unless the board's configuration says
  // `rtc=0`, so that both answers of the pages can be had.
  bool rtcPresent() override {
    auto conf = readBoardConf(root_);
    auto it = conf.find("rtc");
    return it == conf.end() || it->second != 0;
  }

  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    if (flash_.owns(fd)) return flash_.pread(fd, buffer, size, offset);
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
    if (flash_.owns(fd)) return flash_.pwrite(fd, data, size, offset);
    return ::pwrite(fd, data, size, offset);
  }

  // This kernel has no vfat: the card (the image the root's device node
  // links to, zq-sdcard) is mounted by fusefat (sim/card_mounts.h), inside
  // the daemon's own mount namespace. A card with sim/sdcard_ro is
  // write-protected: only a read-only mount succeeds.
  int mountCard(const char* fixedSource, const char* fixedTarget, bool readOnly) override {
    std::string image = root_ + fixedSource;
    struct stat st;
    if (stat(image.c_str(), &st) != 0) return -1;
    if (!readOnly && access((root_ + "/sim/sdcard_ro").c_str(), F_OK) == 0) {
      errno = EROFS;
      return -1;
    }
    return cards_.mount(image, root_ + fixedTarget, readOnly);
  }
  int unmountCard(const char* fixedTarget) override { return cards_.unmount(root_ + fixedTarget); }
  bool cardMountAlive(const char* fixedTarget) override { return cards_.alive(root_ + fixedTarget); }

  int close(int fd) override {
    flash_.forget(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devices_.erase(fd);
    }
    return ::close(fd);
  }

 private:
  static int appendLine(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    return ok ? 0 : -1;
  }

  // A model device still needs a real descriptor, so that it can be closed
  // and never collides with another open file.
  int openModel(Device device) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[fd] = device;
    return fd;
  }

  // A button's events come through a FIFO that tests write into. It is opened
  // read-write so that the open never blocks and no writer's close reads as
  // the end of the device.
  int openButtonEvents(int index, int flags) {
    std::string dir = root_ + "/dev";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/button" + std::to_string(index);
    if (mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) return -1;
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
  }

  const std::string root_;
  GpioModel gpio_;
  FlashModel flash_;
  CardMounts cards_;
  std::mutex mutex_;
  std::map<int, Device> devices_;
};

}  // namespace

Platform* newSimulatedBoard(const std::string& root) { return new SimulatedBoard(root); }

}  // namespace zeq::sim
