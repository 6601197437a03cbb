// The hand-over of log lines to the syslog client task.
//
// mprintf never talks to the syslog server itself: a slow or unreachable
// server must not stall the threads that log. Lines wait in a bounded queue
// (the oldest is dropped when it is full) that the syslog task drains in its
// own thread; the queue's event descriptor becomes readable when lines wait,
// so the task can watch it beside its message pipe (Task::wait's extra
// descriptor).
#ifndef ZEQ_CORE_SYSLOG_QUEUE_H_
#define ZEQ_CORE_SYSLOG_QUEUE_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "core/log_line.h"

namespace zeq {

// Priority of monitor lines towards syslog (facility user, severity notice).
constexpr int kSyslogLinePriority = 13;

struct SyslogLine {
  char text[kLogLineMax + 1];  // the monitor line, CR LF included, NUL-terminated
  size_t length;
  int sourceLine;
  int priority;
  // Who logged and when: the header the syslog client builds names the
  // logging task, not its own.
  int taskId;        // -1 outside a task
  uint64_t ticks;    // the tick counter at the logging
  time_t when;       // wall-clock time of the logging
};

class SyslogQueue {
 public:
  static constexpr int kCapacity = 64;

  SyslogQueue();
  ~SyslogQueue();
  SyslogQueue(const SyslogQueue&) = delete;
  SyslogQueue& operator=(const SyslogQueue&) = delete;

  // Lines are queued only while forwarding is on (the syslog task runs and
  // `syslogng` is on). Switching it off empties the queue.
  void setForwarding(bool on);
  bool forwarding() const { return forwarding_.load(std::memory_order_relaxed); }

  // Queues a copy of |line| with who logged it and when; drops the oldest
  // line when the queue is full.
  void push(const char* line, size_t length, int sourceLine, int taskId = -1, uint64_t ticks = 0,
            time_t when = 0);
  // Takes the oldest line: true, or false when the queue is empty.
  bool pop(SyslogLine* out);
  // Readable while lines wait (an eventfd); the reader need not drain it:
  // pop() resets it once the queue is empty. -1 when it could not be made.
  int eventFd() const { return eventFd_; }

  int size();
  uint64_t dropped() const { return dropped_.load(); }

 private:
  pthread_mutex_t lock_;
  SyslogLine lines_[kCapacity];
  int head_ = 0;  // oldest
  int count_ = 0;
  int eventFd_ = -1;
  std::atomic<bool> forwarding_{false};
  std::atomic<uint64_t> dropped_{0};
};

// The queue of the process.
SyslogQueue& syslogQueue();

}  // namespace zeq

#endif  // ZEQ_CORE_SYSLOG_QUEUE_H_
