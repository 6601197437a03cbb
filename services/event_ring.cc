#include "services/event_ring.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/task.h"

namespace zeq {

EventRing::EventRing() {
  memset(slots_, 0, sizeof slots_);
  for (NotifyEvent& e : slots_) e.value = -1;
}

void EventRing::closeBackupLocked(int slot) {
  NotifyEvent& e = slots_[slot];
  if (e.bit == NOTIFY_PARAM_BACKUP && e.value >= 0) {
    ::close(e.value);
    e.value = -1;
  }
}

void EventRing::dropSlotLocked(int slot) {
  closeBackupLocked(slot);
  mailPending_ &= ~(1u << slot);
  trapPending_ &= ~(1u << slot);
}

void EventRing::dropSlot(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropSlotLocked(slot);
}

int EventRing::takeBackup(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyEvent& e = slots_[slot];
  if (e.bit != NOTIFY_PARAM_BACKUP) return -1;
  int fd = e.value;
  e.value = -1;
  return fd;
}

void EventRing::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kEventSlots; i++) dropSlotLocked(i);
  writeIndex_ = 0;
}

EventRing::MailBatch EventRing::pendingMail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  MailBatch batch;
  batch.slots = mailPending_;
  for (int i = 0; i < kEventSlots; i++) {
    if (batch.slots & (1u << i)) batch.events |= slots_[i].bit;
  }
  return batch;
}

void EventRing::mailDone(uint32_t slots) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kEventSlots; i++) {
    uint32_t bit = 1u << i;
    if ((slots & bit) && (mailPending_ & bit)) {
      mailPending_ &= ~bit;
      closeBackupLocked(i);
    }
  }
}

void EventRing::clearTrapPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  trapPending_ = 0;
}

bool EventRing::takeTrap(int slot, uint32_t selected, NotifyEvent* event) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t bit = 1u << slot;
  if (!(trapPending_ & bit) || !(slots_[slot].bit & selected)) return false;
  *event = slots_[slot];
  trapPending_ &= ~bit;
  return true;
}

NotifyEvent EventRing::slot(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[slot];
}

int EventRing::writeIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeIndex_;
}

uint32_t EventRing::mailPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mailPending_;
}

uint32_t EventRing::trapPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trapPending_;
}

void NotifyInbox::setTaking(bool active) {
  if (active) {
    sink_.store(&ring_, std::memory_order_release);
    return;
  }
  sink_.store(nullptr, std::memory_order_release);
  ring_.reset();
}

bool NotifyInbox::claim(int id) {
  int none = -1;
  return taskId_.compare_exchange_strong(none, id);
}

NotifyInbox& notifyInbox() {
  static NotifyInbox* inbox = new NotifyInbox;
  return *inbox;
}

namespace {

void storeText(char* field, int size, const char* text) {
  snprintf(field, size_t(size), "%s", text != nullptr ? text : kNoEventText);
}

}  // namespace

void EventRing::record(uint32_t bit, int32_t value, const char* text1, const char* text2,
                       const char* text3, const char* text4) {
  std::lock_guard<std::mutex> lock(mutex_);
  int index = writeIndex_;
  // An event that was never mailed may still hold a backup descriptor.
  closeBackupLocked(index);
  NotifyEvent& e = slots_[index];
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
  mailPending_ |= 1u << index;
  trapPending_ |= 1u << index;
  writeIndex_ = (index + 1) % kEventSlots;
}

int recordEvent(EventRing* sink, uint32_t bit, int32_t value, const char* text1, const char* text2,
                const char* text3, const char* text4) {
  if (sink == nullptr) return 0;
  sink->record(bit, value, text1, text2, text3, text4);
  return 1;
}

int NotifyInbox::post(uint32_t bit, int32_t value) {
  int id = taskId();
  if (id < 0) return 0;
  TaskMessage message{0, TASK_MSG_NOTIFY, bit, uint32_t(value)};
  postToTask(id, message);
  return 1;
}

int NotifyInbox::report(uint32_t bit, int32_t value, const char* text1, const char* text2,
                        const char* text3, const char* text4) {
  int stored = recordEvent(sink(), bit, value, text1, text2, text3, text4);
  if (stored) post(bit, -1);
  return stored;
}

int postNotify(uint32_t bit, int32_t value) { return notifyInbox().post(bit, value); }

int reportEvent(uint32_t bit, int32_t value, const char* text1, const char* text2,
                const char* text3, const char* text4) {
  return notifyInbox().report(bit, value, text1, text2, text3, text4);
}

}  // namespace zeq
