// Test seams of the task framework.
#ifndef ZEQ_CORE_TASK_INTERNAL_H_
#define ZEQ_CORE_TASK_INTERNAL_H_

#include <pthread.h>

namespace zeq {

using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Replaces pthread_create in Task::start (nullptr restores it), so tests can
// make thread creation fail.
void setThreadCreatorForTest(ThreadCreateFn fn);

}  // namespace zeq

#endif  // ZEQ_CORE_TASK_INTERNAL_H_
