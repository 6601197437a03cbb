// The "ShutDown" task: turns a stop request into the orderly end of every
// task. Whoever needs a restart, a power-off or a purge sets shutdownType
// (core/run_state.h) and starts one with startShutDown. Only the first
// ShutDown task of the process runs the stop sequence; later ones only count
// a stop request.
#ifndef ZEQ_CORE_SHUTDOWN_TASK_H_
#define ZEQ_CORE_SHUTDOWN_TASK_H_

#include "core/task.h"

namespace zeq {

class ShutDownTask : public Task {
 public:
  explicit ShutDownTask(int delaySeconds);
  // After |delay| seconds: broadcasts TASK_MSG_EXIT, touches
  // "/etc/params.dat" (the next start can take the clock from it), waits a
  // second and sends SIGTERM to the task threads still registered.
  void run() override;

 private:
  int delaySeconds_;
};

// Builds and starts a ShutDown task with its 0x8000-byte stack: the task id,
// or -1 when its thread could not be started (the request is then lost).
int startShutDown(int delaySeconds);

// Tests only: lets the next ShutDown task run the stop sequence again.
void resetShutDownOnceForTest();

}  // namespace zeq

#endif  // ZEQ_CORE_SHUTDOWN_TASK_H_
