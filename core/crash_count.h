// Crash accounting across the runs of one boot: "/var/alive" exists while a
// run is going and is removed by the orderly stop, so finding it at start
// means the previous run crashed; "/var/crashes" counts those crashes. Both
// files live on the volatile file system.
#ifndef ZEQ_CORE_CRASH_COUNT_H_
#define ZEQ_CORE_CRASH_COUNT_H_

#include <string>

namespace zeq {

struct CrashAccount {
  int crashCount = 0;
  bool previousRunCrashed = false;
};

// The warm-start count from the value of KickOff (null when absent: -1).
int warmStartsFrom(const char* kickOff);

// Reads the crash count, then either marks this run alive or counts the
// previous run's crash and writes the count back. Paths are real paths.
CrashAccount accountCrashes(const std::string& crashesPath, const std::string& alivePath);
// The same on the appliance's "/var/crashes" and "/var/alive".
CrashAccount accountCrashes();

// Removes "/var/alive" at the end of an orderly stop.
void removeAliveFile();

}  // namespace zeq

#endif  // ZEQ_CORE_CRASH_COUNT_H_
