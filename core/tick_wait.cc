#include "core/tick_wait.h"

#include "core/task.h"
#include "core/ticks.h"

namespace zeq {

int waitForTick(Task* task, uint64_t deadline, uint64_t (*ticks)()) {
  if (ticks == nullptr) ticks = nowTicks;
  for (;;) {
    uint64_t now = ticks();
    if (now >= deadline) return 1;
    uint64_t left = deadline - now;
    int rc = task->wait(left < 100 ? int(left) : 100);
    if (rc != 1) return rc == 2 ? 2 : 0;
  }
}

}  // namespace zeq
