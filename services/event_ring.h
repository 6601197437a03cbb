// The event interface between every subsystem and the notification task.
// Producers in any thread report a device event with recordEvent (into the
// next of the 16 slots of the event ring) and, only when it was stored, wake
// the "Notify" task with postNotify. While the notification task has no
// event sink (no trap target, notification mail or POP3 mailbox configured)
// events are dropped and nothing is posted.
//
// The ring lives for the whole process; notifyEventSink points to it while
// the notification task takes events. A parameter-backup event carries an
// open descriptor: the ring closes it whenever its slot is overwritten,
// dropped or the ring is reset, unless the mailer took it over.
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

// The ring of the process.
EventRing& eventRing();
// The sink producers pass to recordEvent: the ring while the notification
// task takes events, else null.
extern std::atomic<EventRing*> notifyEventSink;
// The running "Notify" task's id, -1 when none.
extern std::atomic<int> notifyTaskId;

// The notification task switches taking events on and off; switching off
// resets the ring.
void setEventSinkActive(bool active);

// Stores the event in the next slot: 1, or 0 when |sink| is null. Never
// dispatches messages: producers may hold other locks.
int recordEvent(EventRing* sink, uint32_t bit, int32_t value, const char* text1 = nullptr,
                const char* text2 = nullptr, const char* text3 = nullptr,
                const char* text4 = nullptr);
// Posts TASK_MSG_NOTIFY {bit, value} to the "Notify" task: 1, 0 without task.
int postNotify(uint32_t bit, int32_t value);
// A producer's report: recordEvent into the current sink and, when stored,
// postNotify(bit, -1). Returns recordEvent's result.
int reportEvent(uint32_t bit, int32_t value, const char* text1 = nullptr,
                const char* text2 = nullptr, const char* text3 = nullptr,
                const char* text4 = nullptr);

}  // namespace zeq

#endif  // ZEQ_SERVICES_EVENT_RING_H_
