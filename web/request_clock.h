// RequestClock: how long a request task may wait for its request. The
// header must be complete 5 s after the wait for it began (a kept-alive
// connection idle that long is closed silently); once the header announced
// a body, the whole request (header and body) must have arrived within 30 s
// plus 1 s per 64 KiB of it, a read waiting at most 5 s for its next bytes.
// The floor rate (64 KiB a second) is far below any link that reaches the
// appliance, so only a client that trickles its body meets the limit.
// A read that ends without bytes ends the request as failedReadStatus says.
#ifndef ZEQ_WEB_REQUEST_CLOCK_H_
#define ZEQ_WEB_REQUEST_CLOCK_H_

#include <stdint.h>

#include "core/io_result.h"

namespace zeq {

// Waits, in ticks of 1/100 s.
constexpr int kRequestWaitTicks = 500;
constexpr int kRequestFloorTicks = 3000;
constexpr int kRequestTicksPerBodyStep = 100;
constexpr uint64_t kRequestBodyStep = 64 * 1024;

// The status a request ends with when a read of it failed with |read|
// (of TcpConnection::readInto): 408 when a begun request (|started|) ran
// out of its time, which for a header read (|inHeader|) is only so once
// the header's time is up (|headerTimeUp|), not when a reconfiguration
// ended the wait; 400 when a body broke off; 0 when the connection just
// closes, as one that never began a request (or an idle kept-alive one)
// or a body the peer stopped sending by closing does.
int failedReadStatus(IoStatus read, bool inHeader, bool headerTimeUp, bool started);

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
