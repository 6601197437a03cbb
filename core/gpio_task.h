// The "GPio" task: brings the board's outputs into their start-up state (LED
// chase, status LED, idle display code, relay, fan, buttons), then stays to
// serve the buttons and to switch the USB ports on in groups when the USB
// server asks with TASK_MSG_PORTS_ON.
#ifndef ZEQ_CORE_GPIO_TASK_H_
#define ZEQ_CORE_GPIO_TASK_H_

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/gpio.h"
#include "core/task.h"

namespace zeq {

// What a button press does above the core; each one missing is skipped.
struct ButtonHooks {
  // `button_cnt` grows by the characters a button delivered (no commit).
  std::function<void(int characters)> countCharacters;
  // The factory reset of the parameters (a long press).
  std::function<void()> resetParams;
  // The Wi-Fi push-button task (a short press in soft-AP mode).
  std::function<void()> startWps;
};
// Each wiring unit fills in its own hooks: |change| edits the installed set.
void updateButtonHooks(const std::function<void(ButtonHooks&)>& change);
ButtonHooks buttonHooks();

// The events in the bytes one read of a button delivered: '0' a short press,
// '1' a long one, up to the first NUL within the bytes read.
struct ButtonEvents {
  int shortPresses = 0;
  int longPresses = 0;
};
ButtonEvents parseButtonEvents(std::string_view bytes);

class GpioTask : public Task {
 public:
  static constexpr int kButtons = 4;

  explicit GpioTask(GpioDevice* device);
  // Takes the open button descriptors out of the epoll set and closes them.
  ~GpioTask() override;
  // GpioDevice::init and the status LED, then a loop serving messages. The
  // task stays also without buttons: the ports are switched on from here.
  void run() override;
  // TASK_MSG_PORTS_ON asks for portsOn after the current wait.
  int onMessage(const TaskMessage& message) override;

  // Serves one readable button descriptor: the events it delivered, and a
  // long press's factory reset and restart. A descriptor at its end or in
  // error leaves the set and is closed: -1; else the characters read.
  int onButtonEvent(int fd);
  // Watches |fd| as button |index| (tests hand in a pipe): 1 when added.
  int watchButton(int index, int fd);

  int shortPresses(int index) const { return shortPresses_[index].load(); }
  int longPresses(int index) const { return longPresses_[index].load(); }
  int buttonFd(int index) const { return buttons_[index].fd; }

 private:
  GpioDevice* device_;
  EpollEntry buttons_[kButtons];
  std::atomic<int> shortPresses_[kButtons] = {};
  std::atomic<int> longPresses_[kButtons] = {};
  std::atomic<bool> portsOnPending_{false};
};

// Switches the USB ports on as their `tql_ppwr_` parameters say, group after
// group with half a second between groups. Runs on a task: 1, or 0 outside one.
int portsOn();

// The power groups of a product: each group's ports in switching order.
std::vector<std::vector<int>> portGroups(uint32_t product, int ports);

// The start-up chase: pairs of ports lit from the middle outwards.
std::vector<std::pair<int, int>> chasePairs(int ports);

}  // namespace zeq

#endif  // ZEQ_CORE_GPIO_TASK_H_
