#include "sim/board.h"
#include "sim/board_conf.h"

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

#include "sim/gpio_model.h"
#include "sim/phy_model.h"
#include "sim/vlan_model.h"

namespace zeq::sim {
namespace {

enum class Device { kGpio, kButtonConfig, kRtc };

class SimulatedBoard : public Platform {
 public:
  explicit SimulatedBoard(const std::string& root) : root_(root), gpio_(root) {}

  int openDevice(const char* fixedPath, int flags) override {
    std::string_view path(fixedPath);
    if (path == "/dev/gpio") return openModel(Device::kGpio);
    if (path == "/dev/button") return openModel(Device::kButtonConfig);
    if (path == "/dev/rtc0") return openModel(Device::kRtc);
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

  int close(int fd) override {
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
  std::mutex mutex_;
  std::map<int, Device> devices_;
};

}  // namespace

Platform* newSimulatedBoard(const std::string& root) { return new SimulatedBoard(root); }

}  // namespace zeq::sim
