#include "core/syslog_queue.h"

#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/mutex_lock.h"

namespace zeq {

SyslogQueue::SyslogQueue() {
  pthread_mutex_init(&lock_, nullptr);
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SyslogQueue::~SyslogQueue() {
  if (eventFd_ >= 0) close(eventFd_);
  pthread_mutex_destroy(&lock_);
}

void SyslogQueue::setForwarding(bool on) {
  forwarding_ = on;
  if (on) return;
  MutexLock hold(lock_);
  head_ = 0;
  count_ = 0;
}

void SyslogQueue::push(const char* line, size_t length, int sourceLine, int taskId, uint64_t ticks,
                       time_t when) {
  if (!forwarding()) return;
  if (length > kLogLineMax) length = kLogLineMax;
  MutexLock hold(lock_);
  if (count_ == kCapacity) {
    head_ = (head_ + 1) % kCapacity;
    count_--;
    dropped_++;
  }
  SyslogLine& slot = lines_[(head_ + count_) % kCapacity];
  memcpy(slot.text, line, length);
  slot.text[length] = '\0';
  slot.length = length;
  slot.sourceLine = sourceLine;
  slot.priority = kSyslogLinePriority;
  slot.taskId = taskId;
  slot.ticks = ticks;
  slot.when = when;
  count_++;
  hold.unlock();
  if (eventFd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(eventFd_, &one, sizeof one);
    (void)ignored;  // a saturated counter is still readable
  }
}

bool SyslogQueue::pop(SyslogLine* out) {
  MutexLock hold(lock_);
  if (count_ == 0) {
    // Reset the descriptor under the lock: a push after this sets it again.
    if (eventFd_ >= 0) {
      uint64_t value;
      ssize_t ignored = read(eventFd_, &value, sizeof value);
      (void)ignored;
    }
    return false;
  }
  *out = lines_[head_];
  head_ = (head_ + 1) % kCapacity;
  count_--;
  return true;
}

int SyslogQueue::size() {
  MutexLock hold(lock_);
  return count_;
}

SyslogQueue& syslogQueue() {
  static SyslogQueue* queue = new SyslogQueue;
  return *queue;
}

}  // namespace zeq
