#include "core/parked_threads.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "core/mutex_lock.h"

namespace zeq {
namespace {

// A parked thread, described on its own stack while it waits. A hander
// takes it out of the list and gives it a task under parkLock, so a record
// in the list is never claimed twice and one out of it never times out.
struct ParkedThread {
  pthread_cond_t wake;
  pthread_t thread;
  pid_t tid;
  void* stackAddress;
  uint32_t stackSize;
  Task* task;      // the next task, set by its hander
  sigset_t mask;   // the hander's signal mask, which a new thread would inherit
  bool dismissed;  // ends without a task (tests lowering the limit)
};

// Taken after TLOCK by a hander, never before it.
pthread_mutex_t parkLock = PTHREAD_MUTEX_INITIALIZER;
ParkedThread* parkedThreads[kParkedThreadsMax];  // oldest first
int parkedCount = 0;
int parkedLimit = kParkedThreadsMax;
int parkedIdleMs = kParkedThreadIdleMs;

// Removes |parked| from the list; caller holds parkLock.
void unlistParkedLocked(ParkedThread* parked) {
  int i = 0;
  while (i < parkedCount && parkedThreads[i] != parked) i++;
  if (i == parkedCount) return;
  std::copy(parkedThreads + i + 1, parkedThreads + parkedCount, parkedThreads + i);
  parkedCount--;
}

}  // namespace

Task* parkThisThread(void* stackAddress, uint32_t stackSize) {
  ParkedThread self{};
  self.thread = pthread_self();
  self.tid = pid_t(syscall(SYS_gettid));
  self.stackAddress = stackAddress;
  self.stackSize = stackSize;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&self.wake, &attr);
  pthread_condattr_destroy(&attr);

  MutexLock hold(parkLock);
  if (parkedCount < parkedLimit) {
    // Before it is listed: a parked thread must not show its last task's name.
    prctl(PR_SET_NAME, kParkedThreadName, 0, 0, 0);
    parkedThreads[parkedCount++] = &self;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += parkedIdleMs / 1000;
    deadline.tv_nsec += long(parkedIdleMs % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
    while (self.task == nullptr && !self.dismissed) {
      if (pthread_cond_timedwait(&self.wake, hold.mutex(), &deadline) == ETIMEDOUT &&
          self.task == nullptr) {
        unlistParkedLocked(&self);
        break;
      }
    }
  }
  hold.unlock();
  // The hander signalled under parkLock and is done with the record.
  pthread_cond_destroy(&self.wake);
  if (self.task != nullptr) pthread_sigmask(SIG_SETMASK, &self.mask, nullptr);
  return self.task;
}

bool handToParkedThread(Task* task, uint32_t stackSize, ParkedThreadTaken* taken) {
  MutexLock hold(parkLock);
  ParkedThread* parked = nullptr;
  // The most recently parked first: the others reach their idle time and end.
  for (int i = parkedCount - 1; i >= 0 && parked == nullptr; i--) {
    if (parkedThreads[i]->stackSize >= stackSize) parked = parkedThreads[i];
  }
  if (parked != nullptr) {
    unlistParkedLocked(parked);
    *taken = {parked->thread, parked->tid, parked->stackAddress, parked->stackSize};
    pthread_sigmask(SIG_BLOCK, nullptr, &parked->mask);
    parked->task = task;
    pthread_cond_signal(&parked->wake);
  }
  return parked != nullptr;
}

int parkedThreadCount() {
  MutexLock hold(parkLock);
  return parkedCount;
}

void setParkedThreadLimitsForTest(int maxParked, int idleMs) {
  MutexLock hold(parkLock);
  parkedLimit = std::clamp(maxParked, 0, int(kParkedThreadsMax));
  parkedIdleMs = idleMs;
  while (parkedCount > parkedLimit) {
    ParkedThread* oldest = parkedThreads[0];
    unlistParkedLocked(oldest);
    oldest->dismissed = true;
    pthread_cond_signal(&oldest->wake);
  }
}

// The fork handlers hold the lock from before fork() to after it, across
// calls: the hold lives here between them (the child's copy of it lets go
// in the child).
namespace {
std::optional<MutexLock> forkHold;
}  // namespace

void lockParkedThreadsForFork() { forkHold.emplace(parkLock); }
void unlockParkedThreadsAfterFork() { forkHold.reset(); }
void forgetParkedThreadsInChild() {
  parkedCount = 0;
  forkHold.reset();
}

}  // namespace zeq
