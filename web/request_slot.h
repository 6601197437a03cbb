// RequestSlot: a request task's place among the request tasks that run at
// once. The count is what the listener asks before it gives a connection a
// task: at most kMaxRequestTasks, and none while the daemon has fewer free
// task slots than kSpareTaskSlots, so that the web server never takes the
// last threads the other subsystems need. A task holds its slot, a
// kept-alive connection's follow-up takes it over, and the slot is given
// back when its holder goes, on every path.
#ifndef ZEQ_WEB_REQUEST_SLOT_H_
#define ZEQ_WEB_REQUEST_SLOT_H_

#include <atomic>

namespace zeq {

constexpr int kMaxRequestTasks = 16;
constexpr int kSpareTaskSlots = 4;

// Request tasks alive ("HTTP_1" and "HTTP_2").
extern std::atomic<int> requestTasksRunning;
// True when one more request task may start now.
bool mayStartRequestTask();

class RequestSlot {
 public:
  RequestSlot() = default;  // holds none
  // Counts one more request task running.
  static RequestSlot take();

  RequestSlot(RequestSlot&& from) noexcept : held_(from.held_) { from.held_ = false; }
  RequestSlot& operator=(RequestSlot&& from) noexcept;
  RequestSlot(const RequestSlot&) = delete;
  RequestSlot& operator=(const RequestSlot&) = delete;
  ~RequestSlot() { giveBack(); }

  bool held() const { return held_; }

 private:
  void giveBack();

  bool held_ = false;
};

}  // namespace zeq

#endif  // ZEQ_WEB_REQUEST_SLOT_H_
