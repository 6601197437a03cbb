// The process clock: ticks of 1/100 s since the first reading. All
// intervals and time-outs of the daemon count these ticks.
//
// Its source is the GPIO device's 64-bit tick counter, which the device
// installs once it is open; while none is installed, or once a reading
// fails, the platform's times() clock serves for the rest of the run.
#ifndef ZEQ_CORE_TICKS_H_
#define ZEQ_CORE_TICKS_H_

#include <stdint.h>

namespace zeq {

// Ticks of 1/100 s since the first reading.
uint64_t nowTicks();

// Installs the counter nowTicks reads: |readCounter| stores the counter in
// |*value| and returns true, or returns false when it cannot be read.
void setTickCounter(bool (*readCounter)(uint64_t* value));

// Tests only: forgets the tick base and the fallback decision.
void resetTicksForTest();

}  // namespace zeq

#endif  // ZEQ_CORE_TICKS_H_
