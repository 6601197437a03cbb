// RequestClock: how long a request task may wait for its request. The
// header must be complete 5 s after the wait for it began (a kept-alive
// connection idle that long is closed silently); once the header announced
// a body, the whole request (header and body) must have arrived within 30 s
// plus 1 s per 64 KiB of it, a read waiting at most 5 s for its next bytes.
// The floor rate (64 KiB a second) is far below any link that reaches the
// appliance, so only a client that trickles its body meets the limit.
#ifndef ZEQ_WEB_REQUEST_CLOCK_H_
#define ZEQ_WEB_REQUEST_CLOCK_H_

#include <stdint.h>

namespace zeq {

// Waits, in ticks of 1/100 s.
constexpr int kRequestWaitTicks = 500;
constexpr int kRequestFloorTicks = 3000;
constexpr int kRequestTicksPerBodyStep = 100;
constexpr uint64_t kRequestBodyStep = 64 * 1024;

class RequestClock {
 public:
  // The wait for the request begins now.
  RequestClock();

  // The header ended, announcing a body of |length| bytes (<= 0: none).
  void announceBody(int64_t length);
  // The ticks the next read may wait: what is left of the header's time
  // while |inHeader|, else at most kRequestWaitTicks within the whole
  // request's. 0 when the time is up.
  int readTicks(bool inHeader) const;
  // True when the header's time is used up.
  bool headerTimeUp() const { return headerMsLeft() == 0; }

 private:
  uint64_t headerMsLeft() const;

  uint64_t startMs_;
  uint64_t startTicks_;
  uint64_t deadlineTicks_ = 0;  // the whole request must have arrived; 0: none yet
};

}  // namespace zeq

#endif  // ZEQ_WEB_REQUEST_CLOCK_H_
