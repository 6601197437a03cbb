// The thread table of "/info/threads": every thread of the daemon as the
// kernel lists it (id, name, state, parent, ticks), joined by the slot its
// name carries with the task of that slot (name, stack, age).
#ifndef ZEQ_WEB_THREAD_INFO_STREAM_H_
#define ZEQ_WEB_THREAD_INFO_STREAM_H_

#include <string>
#include <string_view>

#include "web/html_streamer.h"

namespace zeq {

// What a thread's "stat" file gives.
struct ThreadStat {
  int id = 0;
  std::string name;
  char state = '?';
  int parent = 0;
  unsigned long userTicks = 0, systemTicks = 0;
};
// False when the text does not give all of these.
bool parseThreadStat(std::string_view text, ThreadStat* out);
// The task-table slot a thread name "<slot>:<task name>" carries, -1 for none.
int slotOfThreadName(std::string_view name);

void threadInfoBody(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_THREAD_INFO_STREAM_H_
