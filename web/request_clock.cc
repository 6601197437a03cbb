#include "web/request_clock.h"

#include <algorithm>

#include "core/connection.h"
#include "core/ticks.h"

namespace zeq {

RequestClock::RequestClock() : startMs_(monotonicNowMs()), startTicks_(nowTicks()) {}

void RequestClock::announceBody(int64_t length) {
  const uint64_t announced = length > 0 ? uint64_t(length) : 0;
  const uint64_t steps = std::min<uint64_t>(announced / kRequestBodyStep + 1, 1u << 30);
  deadlineTicks_ = startTicks_ + kRequestFloorTicks + steps * kRequestTicksPerBodyStep;
}

uint64_t RequestClock::headerMsLeft() const {
  const uint64_t limit = uint64_t(kRequestWaitTicks) * 10;
  const uint64_t spent = monotonicNowMs() - startMs_;
  return spent >= limit ? 0 : limit - spent;
}

int RequestClock::readTicks(bool inHeader) const {
  if (inHeader) return int((headerMsLeft() + 9) / 10);
  if (deadlineTicks_ == 0) return kRequestWaitTicks;
  const uint64_t now = nowTicks();
  return now >= deadlineTicks_ ? 0 : int(std::min<uint64_t>(kRequestWaitTicks, deadlineTicks_ - now));
}

int failedReadStatus(IoStatus read, bool inHeader, bool headerTimeUp, bool started) {
  if (!started) return 0;
  if (read == IoStatus::kTimedOut && (!inHeader || headerTimeUp)) return 408;
  if (!inHeader && read != IoStatus::kClosed) return 400;
  return 0;
}

}  // namespace zeq
