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

#include <pthread.h>
#include <stdint.h>

#include <atomic>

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

struct EventRing {
  NotifyEvent slots[kEventSlots];
  int writeIndex;
  uint32_t mailPending;  // bit i: slot i waits for its mail
  uint32_t trapPending;  // bit i: slot i waits for its trap
  pthread_mutex_t mutex;

  EventRing();
  // Under the lock: closes the slot's backup descriptor, if any.
  void closeBackupLocked(int slot);
  // Under the lock: clears the slot's pending bits; a backup descriptor
  // nobody took over is closed.
  void dropSlotLocked(int slot);
  // Under the lock: hands the slot's backup descriptor to the caller (-1
  // when none); the ring no longer closes it.
  int takeBackupLocked(int slot);
  // Drops every slot and rewinds.
  void reset();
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

// 1 with the ring's mutex held, 0 when |sink| is null. Never dispatches
// messages: producers may hold other locks.
int lockEventRing(EventRing* sink);
void unlockEventRing(EventRing* sink);

// Stores the event in the next slot: 1, or 0 when |sink| is null.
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
