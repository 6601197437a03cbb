#include "core/bounded_report.h"

namespace zeq {

bool BoundedReport::note(uint64_t now, int* count) {
  if (reported_ && now - lastLine_ < period_) {
    // Saturates rather than wraps under a flood that outlasts the period.
    if (kept_ < 0x7fffffff) kept_++;
    return false;
  }
  *count = kept_ < 0x7fffffff ? kept_ + 1 : kept_;
  kept_ = 0;
  reported_ = true;
  lastLine_ = now;
  return true;
}

}  // namespace zeq
