// The "GPio" task: brings the board's outputs into their start-up state (LED
// chase, status LED, relay, fan), then stays to switch the USB ports on in
// groups when the USB server asks with TASK_MSG_PORTS_ON.
#ifndef ZEQ_CORE_GPIO_TASK_H_
#define ZEQ_CORE_GPIO_TASK_H_

#include <atomic>
#include <utility>
#include <vector>

#include "core/gpio.h"
#include "core/task.h"

namespace zeq {

class GpioTask : public Task {
 public:
  explicit GpioTask(GpioDevice* device);
  // GpioDevice::init and the status LED, then a loop serving messages. The
  // task stays also without buttons: the ports are switched on from here.
  void run() override;
  // TASK_MSG_PORTS_ON asks for portsOn after the current wait.
  int onMessage(const TaskMessage& message) override;

 private:
  GpioDevice* device_;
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
