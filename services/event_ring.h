// The event interface between every subsystem and the notification task.
// Producers in any thread report a device event with recordEvent (into the
// next of the 16 slots of the event ring) and, only when it was stored, wake
// the "Notify" task with postNotify. While the notification task has no
// event sink (no trap target, notification mail or POP3 mailbox configured)
// events are dropped and nothing is posted.
//
// A NotifyInbox holds the ring, whether the notification task takes events
// into it, and the task's id. A parameter-backup event carries an open
// descriptor: the ring closes it whenever its slot is overwritten, dropped
// or the ring is reset, unless the mailer took it over.
#ifndef ZEQ_SERVICES_EVENT_RING_H_
#define ZEQ_SERVICES_EVENT_RING_H_

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "core/event_codes.h"

namespace zeq {

constexpr int kEventSlots = 16;
constexpr int kEventTextSize = 129;
constexpr int kEventLongTextSize = 257;
// Stored for a missing text.
constexpr char kNoEventText[] = "-?-";

struct NotifyEvent {
  uint32_t bit;
  int32_t value;
  char text1[kEventTextSize];
  char text2[kEventTextSize];
  char text3[kEventTextSize];
  char text4[kEventLongTextSize];
  uint32_t time;  // wall-clock seconds when recorded
};

// The ring locks itself: every method takes its mutex for its own length,
// so callers never hold it across their own work (a mail, a trap).
class EventRing {
 public:
  EventRing();
  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;

  // Stores the event in the next slot, over the oldest (see recordEvent).
  void record(uint32_t bit, int32_t value, const char* text1, const char* text2, const char* text3,
              const char* text4);
  // Drops every slot and rewinds.
  void reset();
  // Clears the slot's pending bits; a backup descriptor nobody took over is
  // closed.
  void dropSlot(int slot);
  // Hands the slot's backup descriptor to the caller (-1 when none); the
  // ring no longer closes it.
  int takeBackup(int slot);

  // The slots waiting for their mail and the event bits they hold.
  struct MailBatch {
    uint32_t slots = 0;
    uint32_t events = 0;
  };
  MailBatch pendingMail() const;
  // The mail of |slots| has gone (or had no recipient): those still pending
  // are done and their backup copies closed. Slots recorded since are not
  // touched.
  void mailDone(uint32_t slots);
  // No trap target: nothing waits for a trap.
  void clearTrapPending();
  // When |slot| waits for its trap and its bit is in |selected|: copies
  // its event to |event|, clears the wait and returns true.
  bool takeTrap(int slot, uint32_t selected, NotifyEvent* event);

  // Copies, for the pages and the tests.
  NotifyEvent slot(int slot) const;
  int writeIndex() const;
  uint32_t mailPending() const;
  uint32_t trapPending() const;

 private:
  void closeBackupLocked(int slot);
  void dropSlotLocked(int slot);

  mutable std::mutex mutex_;
  NotifyEvent slots_[kEventSlots];
  int writeIndex_ = 0;
  uint32_t mailPending_ = 0;  // bit i: slot i waits for its mail
  uint32_t trapPending_ = 0;  // bit i: slot i waits for its trap
};

// Stores the event in the next slot: 1, or 0 when |sink| is null. Never
// dispatches messages: producers may hold other locks.
int recordEvent(EventRing* sink, uint32_t bit, int32_t value, const char* text1 = nullptr,
                const char* text2 = nullptr, const char* text3 = nullptr,
                const char* text4 = nullptr);

// The way into the "Notify" task: its event ring, whether the task takes
// events into it, and the task's id for the message that wakes it. The
// notification task and its mailer are handed theirs, so a test builds its
// own; the producers of every thread reach the process's through
// reportEvent and postNotify.
class NotifyInbox {
 public:
  NotifyInbox() = default;
  NotifyInbox(const NotifyInbox&) = delete;
  NotifyInbox& operator=(const NotifyInbox&) = delete;

  EventRing& ring() { return ring_; }
  // What producers pass to recordEvent: the ring while the task takes
  // events, else null.
  EventRing* sink() const { return sink_.load(std::memory_order_acquire); }
  // The task switches taking events on and off; switching off resets the
  // ring.
  void setTaking(bool active);

  // The running task's id, -1 when none.
  int taskId() const { return taskId_.load(std::memory_order_acquire); }
  // Makes |id| the inbox's task: false when another task holds it.
  bool claim(int id);
  // The task gives its claim back.
  void release() { taskId_.store(-1, std::memory_order_release); }

  // Posts TASK_MSG_NOTIFY {bit, value} to the task: 1, 0 without task.
  int post(uint32_t bit, int32_t value);
  // A producer's report: recordEvent into the sink and, when stored,
  // post(bit, -1). Returns recordEvent's result.
  int report(uint32_t bit, int32_t value, const char* text1 = nullptr, const char* text2 = nullptr,
             const char* text3 = nullptr, const char* text4 = nullptr);

 private:
  EventRing ring_;
  std::atomic<EventRing*> sink_{nullptr};
  std::atomic<int> taskId_{-1};
};

// The process's inbox, for the process's whole life: every subsystem's
// producers report into it from their own threads, and the "Notify" task
// that empties it may stop and start again meanwhile.
NotifyInbox& notifyInbox();

// The producers' face: notifyInbox().post and notifyInbox().report.
int postNotify(uint32_t bit, int32_t value);
int reportEvent(uint32_t bit, int32_t value, const char* text1 = nullptr,
                const char* text2 = nullptr, const char* text3 = nullptr,
                const char* text4 = nullptr);

}  // namespace zeq

#endif  // ZEQ_SERVICES_EVENT_RING_H_
