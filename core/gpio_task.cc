#include "core/gpio_task.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/hook_slot.h"
#include "core/platform.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/shutdown_task.h"
#include "core/status_display.h"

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

// Whether the wired interface "eth0" is running; asked before the main
// interface's object is opened, so it asks the kernel itself.
bool wiredLinkRunning() {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  struct ifreq request = {};
  strncpy(request.ifr_name, "eth0", sizeof request.ifr_name - 1);
  bool running = ::ioctl(sock, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
  ::close(sock);
  return running;
}

// The product whose long press restarts without a cold restart's type.
constexpr uint32_t kKeepShutdownTypeProduct = 278;

HookSlot<ButtonHooks> buttonHookSlot;

std::shared_ptr<const ButtonHooks> currentButtonHooks() { return buttonHookSlot.current(); }

int dispatchButton(EpollEntry* entry, uint32_t events) {
  (void)events;
  if (entry->owner == nullptr) return -1;
  return static_cast<GpioTask*>(entry->owner)->onButtonEvent(entry->fd);
}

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
  if (product_.features & GpioProduct::kDisplay) createStatusDisplay(this);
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

  if (StatusDisplay* display = statusDisplay()) {
    std::string idle = s.text("disp_def");
    if (idle.size() >= 2) display->show(idle[0], idle[1], 0);
  }
  buttonMask_ = configureButtons();
  if ((product_.features & GpioProduct::kRelay) && s.text("relay_ctrl") == "fix") {
    setRelay(s.isTrue("relay_on"));
  }
  printf("A3700_BOARDS don't Reset USB HUBs\n");
  fflush(stdout);
  initDone_.store(true, std::memory_order_release);
  setFan(s.isTrue("fan_on") ? 1 : 0);
  // Display products wait here for the wired link; a PORTS_ON meanwhile is
  // kept and served afterwards.
  if (StatusDisplay* display = statusDisplay(); display && !wiredLinkRunning()) {
    display->show('E', '5', DISPLAY_QUEUE | DISPLAY_BLINK_SLOW);
    while (!wiredLinkRunning() && statusDisplay() != nullptr) {
      display->poll();
      waitTicks(100);
    }
    display->show('E', '5', DISPLAY_REMOVE);
  }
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

void updateButtonHooks(const std::function<void(ButtonHooks&)>& change) { buttonHookSlot.update(change); }

ButtonHooks buttonHooks() { return *currentButtonHooks(); }

ButtonEvents parseButtonEvents(std::string_view bytes) {
  ButtonEvents events;
  for (char c : bytes) {
    if (c == '\0') break;
    if (c == '0') events.shortPresses++;
    if (c == '1') events.longPresses++;
  }
  return events;
}

GpioTask::GpioTask(GpioDevice* device) : Task("GPio"), device_(device) {
  for (EpollEntry& entry : buttons_) entry = {this, dispatchButton, -1};
}

GpioTask::~GpioTask() {
  for (EpollEntry& entry : buttons_) {
    if (entry.fd < 0) continue;
    removeEpoll(entry.fd);
    platform().close(entry.fd);
    entry.fd = -1;
  }
}

int GpioTask::watchButton(int index, int fd) {
  if (index < 0 || index >= kButtons || fd < 0) return 0;
  buttons_[index].fd = fd;
  if (addEpoll(&buttons_[index], EPOLLIN) != 0) {
    buttons_[index].fd = -1;
    return 0;
  }
  return 1;
}

int GpioTask::onButtonEvent(int fd) {
  char bytes[32];
  ssize_t got = ::read(fd, bytes, sizeof bytes);
  int index = kButtons;
  for (int i = 0; i < kButtons; i++) {
    if (buttons_[i].fd == fd) index = i;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (got <= 0) {
    // A button at its end (or failing) would wake the loop for ever.
    removeEpoll(fd);
    platform().close(fd);
    if (index < kButtons) buttons_[index].fd = -1;
    return -1;
  }
  ButtonEvents events = parseButtonEvents(std::string_view(bytes, size_t(got)));
  if (index < kButtons) {
    shortPresses_[index] += events.shortPresses;
    longPresses_[index] += events.longPresses;
  }
  auto hooks = currentButtonHooks();
  if (hooks->countCharacters) hooks->countCharacters(int(got));
  Settings& s = settings();
  if (events.longPresses > 0) {
    device_->beep(0);
    for (int port = 0; port < 32; port++) device_->setPortLed(port, 2, 6);
    if (hooks->resetParams) hooks->resetParams();
    if (device_->product().id != kKeepShutdownTypeProduct) shutdownType = SHUTDOWN_COLD_RESTART;
    startShutDown(1);
  } else if (events.shortPresses > 0 && productHasWifi(device_->product().id) && s.isTrue("wifi") &&
             s.text("wifi_mode") == "softap") {
    if (hooks->startWps) hooks->startWps();
  }
  return int(got);
}

int GpioTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_PORTS_ON) portsOnPending_ = true;
  return int(message.flags);
}

void GpioTask::run() {
  device_->init();
  device_->updateStatusLed();
  // Without buttons the task stays all the same: the ports are switched on
  // from here.
  uint32_t mask = device_->buttonMask();
  for (int i = 0; i < kButtons; i++) {
    if (!(mask & (1u << i))) continue;
    std::string path = "/dev/button" + std::to_string(i);
    int fd = platform().openDevice(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0 && !watchButton(i, fd)) platform().close(fd);
  }
  // A PORTS_ON that came during the start-up is served at once.
  for (;;) {
    if (portsOnPending_.exchange(false)) portsOn();
    pollEvents(5000);
  }
}

}  // namespace zeq
