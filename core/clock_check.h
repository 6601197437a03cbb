// The wall clock at start and from SNTP. A board without a battery-backed
// clock starts in the distant past; the parameter file's time stamp (touched
// at every orderly stop and clock setting) is then the best guess of now.
#ifndef ZEQ_CORE_CLOCK_CHECK_H_
#define ZEQ_CORE_CLOCK_CHECK_H_

#include <time.h>

namespace zeq {

// When the local year is before 2001, sets the clock from the status-change
// time of "/etc/params.dat" (when that lies in 2000 or later). 1 when it set
// the clock, else 0. |now| is the current time.
int tryToGetTime(time_t now);
int tryToGetTime();

// Writes |local| to the real-time clock "/dev/rtc0", after touching
// "/etc/params.dat" (also when the clock device cannot be opened). 1 when
// the clock took it.
int setRtc(const struct tm& local);

}  // namespace zeq

#endif  // ZEQ_CORE_CLOCK_CHECK_H_
