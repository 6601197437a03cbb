#include "core/shutdown_task.h"

#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>

#include "core/paths.h"
#include "core/run_state.h"
#include "core/status_display.h"
#include "core/ticks.h"

namespace zeq {
namespace {

// Set until the first ShutDown task takes it: two tasks started at the same
// moment (a web restart and a SIGTERM) never both run the sequence.
std::atomic<bool> stopSequencePending{true};

}  // namespace

ShutDownTask::ShutDownTask(int delaySeconds) : Task("ShutDown"), delaySeconds_(delaySeconds) {}

void ShutDownTask::run() {
  if (stopSequencePending.exchange(false)) {
    showStatusCode('R', 'S', DISPLAY_LOCK | DISPLAY_BLINK_SLOW);
    if (delaySeconds_ > 0) {
      // Messages are served meanwhile; one that ends the wait early does not
      // shorten the delay.
      uint64_t end = nowTicks() + uint64_t(delaySeconds_) * 100;
      for (uint64_t now = nowTicks(); now < end; now = nowTicks()) wait(int(end - now));
    }
    // This task's own pipe receives the EXIT too: from here on no wait.
    broadcastMessage(staticTaskMessages[MSG_EXIT]);
    utime(boardPath(kParamsFile).c_str(), nullptr);
    sleep(1);
    signalTasks(nullptr, SIGTERM);
  }
  shutdownRequests++;
}

int startShutDown(int delaySeconds) {
  Task* task = new ShutDownTask(delaySeconds);
  int id = task->start(0x8000);
  // A task that never ran stays registered; signalTasks of the first
  // ShutDown deletes it.
  return id;
}

void resetShutDownOnceForTest() { stopSequencePending = true; }

}  // namespace zeq
