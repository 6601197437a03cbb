// Test seams of the task framework.
#ifndef ZEQ_CORE_TASK_INTERNAL_H_
#define ZEQ_CORE_TASK_INTERNAL_H_

#include <pthread.h>

namespace zeq {

using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Replaces pthread_create in Task::start (nullptr restores it), so tests can
// make thread creation fail.
void setThreadCreatorForTest(ThreadCreateFn fn);

// Sets how many finished threads may park (clamped to kParkedThreadsMax;
// those beyond end now) and how long each waits for a next task.
void setParkedThreadLimitsForTest(int maxParked, int idleMs);

}  // namespace zeq

#endif  // ZEQ_CORE_TASK_INTERNAL_H_
