// BoundedReport: how often a line about input from the network may be
// written, so that a remote peer cannot turn the log into a flood by
// repeating bad input. The first occurrence is reported at once; later ones
// are counted and reported together by one line per period at most.
// One object per reporter, used from one thread; times are ticks.
#ifndef ZEQ_CORE_BOUNDED_REPORT_H_
#define ZEQ_CORE_BOUNDED_REPORT_H_

#include <stdint.h>

namespace zeq {

class BoundedReport {
 public:
  // One minute of ticks.
  static constexpr uint64_t kDefaultPeriod = 6000;

  explicit BoundedReport(uint64_t periodTicks = kDefaultPeriod) : period_(periodTicks) {}

  // Notes one occurrence at |now|. True when a line is due: |*count| then
  // gets the occurrences it stands for (this one and those kept back since
  // the last line).
  bool note(uint64_t now, int* count);
  // Occurrences noted but not yet reported.
  int kept() const { return kept_; }

 private:
  uint64_t period_;
  bool reported_ = false;
  uint64_t lastLine_ = 0;
  int kept_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_CORE_BOUNDED_REPORT_H_
