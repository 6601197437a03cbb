#include "core/gpio_task.h"

#include <fcntl.h>
#include <stdio.h>

#include <string>

#include "core/platform.h"
#include "core/run_state.h"
#include "core/settings.h"

namespace zeq {
namespace {

enum : unsigned long {
  BUTTON_IOC_READ_CONFIG = 0x80145C00,
  BUTTON_IOC_WRITE_CONFIG = 0x40145C01,
};

bool outsideTask(const char* who) {
  if (currentTask() != nullptr) return false;
  printf("%s ERROR no Task context?! STOP\n", who);
  fflush(stdout);
  return true;
}

// Ticks on the calling task, serving its messages meanwhile.
void waitTicks(int ticks) { currentTask()->wait(ticks); }

// The button mask from the button driver's configuration record, which is
// then written back with the press timings; 0 without a button driver.
uint32_t configureButtons() {
  int fd = platform().openDevice("/dev/button", O_RDWR);
  if (fd < 0) fd = platform().openDevice("/dev/button0", O_RDWR);
  if (fd < 0) return 0;
  uint32_t record[5] = {};
  uint32_t mask = 0;
  if (platform().ioctl(fd, BUTTON_IOC_READ_CONFIG, record) == 0) {
    mask = record[0];
    record[2] = 5000;
    record[3] = 5050;
    platform().ioctl(fd, BUTTON_IOC_WRITE_CONFIG, record);
  }
  platform().close(fd);
  return mask;
}

int usbPortCount(const GpioProduct& product) { return product.id == 324 ? 2 : product.usbPorts; }

}  // namespace

std::vector<std::pair<int, int>> chasePairs(int ports) {
  std::vector<std::pair<int, int>> pairs;
  int even = ports & ~1;
  for (int k = ports / 2; k >= 1; k--) pairs.emplace_back(k - 1, even - k);
  return pairs;
}

std::vector<std::vector<int>> portGroups(uint32_t product, int ports) {
  int groups = product == 295 ? 5 : product == 294 ? 4 : ports;
  std::vector<std::vector<int>> out;
  for (int g = 0; g < groups && g < ports; g++) {
    std::vector<int> group;
    for (int p = g; p < ports; p += groups) group.push_back(p);
    out.push_back(group);
  }
  return out;
}

int GpioDevice::init() {
  if (outsideTask("init")) return 0;
  if (!isOpen()) return 0;
  Settings& s = settings();
  // The status display of the 20-port board is created here with the
  // display queue.
  if (product_.id != 295 && !readBoardRecords()) return 0;

  int ports = usbPortCount(product_);
  if (product_.id == 319) applyRs485Mode(s.getInt("rs485", 0));
  if (product_.id == 295 && warmStarts == 0) beep(0);

  // LED chase from the middle outwards, then back off.
  int step = 0;
  if (product_.id == 295) {
    for (; step < 10; step++) {
      setLedChaseStep(step);
      waitTicks(10);
    }
  }
  std::vector<std::pair<int, int>> pairs = chasePairs(ports);
  for (size_t i = 0; i < pairs.size(); i++) {
    setPortLed(pairs[i].first, 1, 0);
    setPortLed(pairs[i].second, 1, 0);
    setLedChaseStep(10 + int(i));
    waitTicks(10);
  }
  step = 10 + int(pairs.size());
  if (product_.id == 295) {
    for (int i = 0; i < 15; i++) {
      setLedChaseStep(step++);
      waitTicks(10);
    }
  } else {
    setLed(7, 1);
    waitTicks(100);
    for (int p = ports - 1; p >= 0; p--) setPortLed(p, 2, 0);
  }
  setLedChaseStep(-1);
  waitTicks(200);
  for (const auto& pair : pairs) {
    setPortLed(pair.first, 0, 0);
    setPortLed(pair.second, 0, 0);
    waitTicks(10);
  }
  if (product_.id == 303 || product_.id == 304 || product_.id == 307) setLed(7, 0);

  // The idle code of the status display is shown here with the display queue.
  buttonMask_ = configureButtons();
  if ((product_.features & GpioProduct::kRelay) && s.text("relay_ctrl") == "fix") {
    setRelay(s.isTrue("relay_on"));
  }
  printf("A3700_BOARDS don't Reset USB HUBs\n");
  fflush(stdout);
  initDone_.store(true, std::memory_order_release);
  setFan(s.isTrue("fan_on") ? 1 : 0);
  // On display products the wait for the wired link ("E5") follows here with
  // the display queue.
  return 1;
}

int portsOn() {
  if (outsideTask("portsOn")) return 0;
  GpioDevice& device = gpioDevice();
  const GpioProduct& product = device.product();
  if (product.id == 324) {
    device.setLine(0, true);
    device.setLine(1, true);
    return 1;
  }
  Settings& s = settings();
  for (const std::vector<int>& group : portGroups(product.id, product.usbPorts)) {
    for (int port : group) {
      std::string name = "tql_ppwr_" + std::to_string(port + 1);
      if (!s.exists(name.c_str())) continue;
      std::string value = s.text(name.c_str());
      device.setLine(port, value == "on");
      if (value == "fail") device.setPortLed(port, 2, 2);
    }
    waitTicks(50);
  }
  return 1;
}

GpioTask::GpioTask(GpioDevice* device) : Task("GPio"), device_(device) {}

int GpioTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_PORTS_ON) portsOnPending_ = true;
  return int(message.flags);
}

void GpioTask::run() {
  device_->init();
  device_->updateStatusLed();
  // The buttons' event devices join this task's epoll set with the button
  // handling; without buttons the task stays all the same.
  // A PORTS_ON that came during the start-up is served at once.
  for (;;) {
    if (portsOnPending_.exchange(false)) portsOn();
    pollEvents(5000);
  }
}

}  // namespace zeq
