#include "web/request_slot.h"

#include "core/task.h"

namespace zeq {

std::atomic<int> requestTasksRunning{0};

bool mayStartRequestTask() {
  return requestTasksRunning.load() < kMaxRequestTasks &&
         kTaskSlots - countAliveTasks() >= kSpareTaskSlots;
}

RequestSlot RequestSlot::take() {
  requestTasksRunning++;
  RequestSlot slot;
  slot.held_ = true;
  return slot;
}

RequestSlot& RequestSlot::operator=(RequestSlot&& from) noexcept {
  if (this != &from) {
    giveBack();
    held_ = from.held_;
    from.held_ = false;
  }
  return *this;
}

void RequestSlot::giveBack() {
  if (held_) requestTasksRunning--;
  held_ = false;
}

}  // namespace zeq
