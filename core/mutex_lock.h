// A pthread mutex held for a scope. The units that keep pthread mutexes
// rather than std::mutex do so for what only those give: error-checking
// mutexes that refuse a second lock by the same thread (EDEADLK) instead of
// hanging, condition waits against a monotonic clock, and locks that the
// fork handlers hold across fork(). Whatever a scope leaves by, the lock it
// holds is released.
//
//   MutexLock hold(lock_);
//   if (hold.error() == EDEADLK) return kRecursive;  // this thread holds it already
//   if (!hold.held()) return kFailed;
#ifndef ZEQ_CORE_MUTEX_LOCK_H_
#define ZEQ_CORE_MUTEX_LOCK_H_

#include <pthread.h>

namespace zeq {

class MutexLock {
 public:
  enum class Mode { kWait, kTry };

  // Locks |mutex| (kTry: only when free at once); held() says whether it
  // is held, error() what the lock call returned otherwise.
  explicit MutexLock(pthread_mutex_t& mutex, Mode mode = Mode::kWait)
      : mutex_(&mutex), error_(mode == Mode::kTry ? pthread_mutex_trylock(&mutex) : pthread_mutex_lock(&mutex)) {}
  ~MutexLock() { unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  bool held() const { return error_ == 0; }
  int error() const { return error_; }

  // Releases the lock before the scope ends: the unlock call's result
  // (0 when it was not held).
  int unlock() {
    if (error_ != 0) return 0;
    error_ = -1;
    return pthread_mutex_unlock(mutex_);
  }

  // The mutex, for a condition wait while held.
  pthread_mutex_t* mutex() const { return mutex_; }

 private:
  pthread_mutex_t* mutex_;
  int error_;  // the lock call's result; -1 once released
};

}  // namespace zeq

#endif  // ZEQ_CORE_MUTEX_LOCK_H_
