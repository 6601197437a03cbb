// Threads of finished request tasks, parked for the next one: making and
// ending a thread (and unmapping its stack) costs more than a short task's
// whole work. A parked thread waits up to kParkedThreadIdleMs, named
// kParkedThreadName, for a task handed to it and then runs that task as its
// own; at most kParkedThreadsMax park, the others end. Task::start and the
// task threads' loop (core/task.cc) are the only users.
#ifndef ZEQ_CORE_PARKED_THREADS_H_
#define ZEQ_CORE_PARKED_THREADS_H_

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

namespace zeq {

class Task;

constexpr int kParkedThreadsMax = 8;
constexpr int kParkedThreadIdleMs = 5000;
constexpr char kParkedThreadName[] = "parked";

// The thread a handed task runs on.
struct ParkedThreadTaken {
  pthread_t thread;
  pid_t tid;
  void* stackAddress;
  uint32_t stackSize;
};

// Parks the calling thread, whose stack is |stackAddress| and |stackSize|
// bytes: the task handed to it, with the hander's signal mask set, or null
// when the parked threads are at their limit or none came in the idle time.
Task* parkThisThread(void* stackAddress, uint32_t stackSize);

// Hands |task| to the most recently parked thread with at least |stackSize|
// bytes of stack: true with that thread in |taken|, false when none waits.
// The thread runs the task once it gets TLOCK, which the caller holds.
bool handToParkedThread(Task* task, uint32_t stackSize, ParkedThreadTaken* taken);

int parkedThreadCount();  // threads waiting for a next task

// Fork handlers: a forked child has only the forking thread.
void lockParkedThreadsForFork();
void unlockParkedThreadsAfterFork();
void forgetParkedThreadsInChild();

// Tests only: sets how many finished threads may park (clamped to
// kParkedThreadsMax; those beyond end now) and how long each waits for a
// next task.
void setParkedThreadLimitsForTest(int maxParked, int idleMs);

}  // namespace zeq

#endif  // ZEQ_CORE_PARKED_THREADS_H_
