#include "core/ticks.h"

#include <pthread.h>

#include <atomic>

#include "core/mutex_lock.h"
#include "core/platform.h"

namespace zeq {
namespace {

std::atomic<bool (*)(uint64_t*)> counter{nullptr};
std::atomic<bool> fallback{false};
std::atomic<bool> baseSet{false};
uint64_t base = 0;
pthread_mutex_t baseLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void setTickCounter(bool (*readCounter)(uint64_t* value)) {
  counter.store(readCounter, std::memory_order_release);
}

uint64_t nowTicks() {
  uint64_t value = 0;
  bool fromCounter = false;
  if (!fallback.load(std::memory_order_relaxed)) {
    bool (*read)(uint64_t*) = counter.load(std::memory_order_acquire);
    fromCounter = read != nullptr && read(&value);
    // Mixing the two sources would make the clock jump: once the counter
    // failed, times() serves for good.
    if (!fromCounter) fallback = true;
  }
  if (!fromCounter) value = platform().clockTicks();
  if (!baseSet.load(std::memory_order_acquire)) {
    MutexLock hold(baseLock);
    if (!baseSet.load(std::memory_order_relaxed)) {
      base = value;
      baseSet.store(true, std::memory_order_release);
    }
  }
  return value - base;
}

void resetTicksForTest() {
  MutexLock hold(baseLock);
  fallback = false;
  baseSet = false;
  base = 0;
}

}  // namespace zeq
