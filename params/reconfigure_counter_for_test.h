// Tests only: a task that counts the TASK_MSG_RECONFIGURE messages the
// writers broadcast.
#ifndef ZEQ_PARAMS_RECONFIGURE_COUNTER_FOR_TEST_H_
#define ZEQ_PARAMS_RECONFIGURE_COUNTER_FOR_TEST_H_

#include <atomic>

#include "core/task.h"

namespace zeq {

class ReconfigureCounter : public Task {
 public:
  // Counts into |count|, which outlives the task.
  explicit ReconfigureCounter(std::atomic<int>* count) : Task("Counter"), count_(count) {}
  void run() override {
    for (;;) wait(-1);
  }
  int onMessage(const TaskMessage& message) override {
    if (message.flags & TASK_MSG_RECONFIGURE) (*count_)++;
    return static_cast<int>(message.flags);
  }

 private:
  std::atomic<int>* count_;
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_RECONFIGURE_COUNTER_FOR_TEST_H_
