#include "services/trap_queue.h"

#include <atomic>
#include <utility>

#include "core/task.h"

namespace zeq {

bool TrapQueue::push(TrapJob job) {
  std::lock_guard<std::mutex> hold(mutex_);
  bool room = jobs_.size() < kCapacity;
  if (!room) {
    jobs_.pop_front();
    dropped_++;
  }
  jobs_.push_back(std::move(job));
  return room;
}

size_t TrapQueue::drain(TrapSender sender) {
  std::deque<TrapJob> taken;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    taken.swap(jobs_);
  }
  if (sender != nullptr) {
    for (const TrapJob& job : taken) sender(job);
  }
  return taken.size();
}

size_t TrapQueue::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return jobs_.size();
}

uint64_t TrapQueue::dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

TrapQueue& trapQueue() {
  static TrapQueue* queue = new TrapQueue;  // outlives every task
  return *queue;
}

namespace {
std::atomic<TrapSender> registeredSender{nullptr};
}  // namespace

bool queueTrap(TrapJob job) {
  bool room = trapQueue().push(std::move(job));
  postToTasksNamed("NET-SNMPD", staticTaskMessages[MSG_NOTIFY]);
  return room;
}

void setTrapSender(TrapSender sender) { registeredSender.store(sender); }
TrapSender trapSender() { return registeredSender.load(); }

size_t sendQueuedTraps() { return trapQueue().drain(trapSender()); }

}  // namespace zeq
