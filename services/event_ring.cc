#include "services/event_ring.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/task.h"

namespace zeq {

std::atomic<EventRing*> notifyEventSink{nullptr};
std::atomic<int> notifyTaskId{-1};

EventRing::EventRing() : writeIndex(0), mailPending(0), trapPending(0) {
  memset(slots, 0, sizeof slots);
  for (NotifyEvent& e : slots) e.value = -1;
  pthread_mutex_init(&mutex, nullptr);
}

EventRing& eventRing() {
  static EventRing* ring = new EventRing;
  return *ring;
}

void EventRing::closeBackupLocked(int slot) {
  NotifyEvent& e = slots[slot];
  if (e.bit == NOTIFY_PARAM_BACKUP && e.value >= 0) {
    ::close(e.value);
    e.value = -1;
  }
}

void EventRing::dropSlotLocked(int slot) {
  closeBackupLocked(slot);
  mailPending &= ~(1u << slot);
  trapPending &= ~(1u << slot);
}

int EventRing::takeBackupLocked(int slot) {
  NotifyEvent& e = slots[slot];
  if (e.bit != NOTIFY_PARAM_BACKUP) return -1;
  int fd = e.value;
  e.value = -1;
  return fd;
}

void EventRing::reset() {
  pthread_mutex_lock(&mutex);
  for (int i = 0; i < kEventSlots; i++) dropSlotLocked(i);
  writeIndex = 0;
  pthread_mutex_unlock(&mutex);
}

void setEventSinkActive(bool active) {
  EventRing& ring = eventRing();
  if (active) {
    notifyEventSink.store(&ring, std::memory_order_release);
    return;
  }
  notifyEventSink.store(nullptr, std::memory_order_release);
  ring.reset();
}

int lockEventRing(EventRing* sink) {
  if (sink == nullptr) return 0;
  pthread_mutex_lock(&sink->mutex);
  return 1;
}

void unlockEventRing(EventRing* sink) {
  if (sink != nullptr) pthread_mutex_unlock(&sink->mutex);
}

namespace {

void storeText(char* field, int size, const char* text) {
  snprintf(field, size_t(size), "%s", text != nullptr ? text : kNoEventText);
}

}  // namespace

int recordEvent(EventRing* sink, uint32_t bit, int32_t value, const char* text1, const char* text2,
                const char* text3, const char* text4) {
  if (!lockEventRing(sink)) return 0;
  int index = sink->writeIndex;
  // An event that was never mailed may still hold a backup descriptor.
  sink->closeBackupLocked(index);
  NotifyEvent& e = sink->slots[index];
  e.bit = bit;
  e.value = value;
  e.time = uint32_t(time(nullptr));
  if (bit == NOTIFY_POWER_SUPPLY || bit == NOTIFY_NETWORK_LINK) {
    // No texts: nothing reads them for these bits.
  } else if (bit == NOTIFY_PORT_POWER_CUT || bit == NOTIFY_OVERHEAT) {
    // Only text1; the others must not carry an older event's texts.
    storeText(e.text1, kEventTextSize, text1);
    storeText(e.text2, kEventTextSize, kNoEventText);
    storeText(e.text3, kEventTextSize, kNoEventText);
    storeText(e.text4, kEventLongTextSize, kNoEventText);
  } else {
    storeText(e.text1, kEventTextSize, text1);
    storeText(e.text2, kEventTextSize, text2);
    storeText(e.text3, kEventTextSize, text3);
    storeText(e.text4, kEventLongTextSize, text4);
  }
  sink->mailPending |= 1u << index;
  sink->trapPending |= 1u << index;
  sink->writeIndex = (index + 1) % kEventSlots;
  unlockEventRing(sink);
  return 1;
}

int postNotify(uint32_t bit, int32_t value) {
  int id = notifyTaskId.load(std::memory_order_acquire);
  if (id < 0) return 0;
  TaskMessage message{0, TASK_MSG_NOTIFY, bit, uint32_t(value)};
  postToTask(id, message);
  return 1;
}

int reportEvent(uint32_t bit, int32_t value, const char* text1, const char* text2,
                const char* text3, const char* text4) {
  int stored = recordEvent(notifyEventSink.load(std::memory_order_acquire), bit, value, text1,
                           text2, text3, text4);
  if (stored) postNotify(bit, -1);
  return stored;
}

}  // namespace zeq
