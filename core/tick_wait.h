// Long waits of a task on the tick counter: a deadline in ticks of 1/100 s
// waited for in slices of at most a second, serving the task's messages as
// Task::wait does. Task::wait counts real milliseconds; a deadline on the
// counter also follows a counter that jumps ahead (a fast-forwarded
// simulated board).
#ifndef ZEQ_CORE_TICK_WAIT_H_
#define ZEQ_CORE_TICK_WAIT_H_

#include <stdint.h>

namespace zeq {

class Task;

// Waits until |ticks|() reaches |deadline| (nowTicks when |ticks| is null):
// 1 when it did, 2 when a message whose onMessage result has a bit of
// kWaitEndingFlags came first, 0 on a failed wait.
int waitForTick(Task* task, uint64_t deadline, uint64_t (*ticks)() = nullptr);

}  // namespace zeq

#endif  // ZEQ_CORE_TICK_WAIT_H_
