// Text forms of uptimes and dates for pages, mails and the device banner,
// and a millisecond stopwatch.
#ifndef ZEQ_CORE_TIME_TEXT_H_
#define ZEQ_CORE_TIME_TEXT_H_

#include <stdint.h>
#include <time.h>

namespace zeq {

// Size of the destinations below.
constexpr int kTimeTextSize = 40;

// "%3d/%02d/%02d" of days, hours and minutes of |ticks| (1/100 s), followed
// by ".%02d" seconds when |withSeconds|. Returns the length.
int formatUptime(uint64_t ticks, char* dest, bool withSeconds);

// "%04d-%02d-%02d %02d:%02d:%02d" of |time| in local time. Until the clock
// has been set (a year of 2015 or earlier) the fields show the time elapsed
// since 1970: years since 1970, month and day counted from 0, and the hour
// one less (hour 0 shows as 23, the day unchanged) - a display convention of
// the product. Returns the length, 0 with nothing written when the local
// time cannot be computed.
int formatDateTime(time_t time, char* dest);

// Milliseconds since the last call with a non-zero |reset| (which first sets
// the start to now). Counted on the monotonic clock, so setting the time
// (SNTP) does not make it jump.
int64_t msSinceStart(int reset);

}  // namespace zeq

#endif  // ZEQ_CORE_TIME_TEXT_H_
