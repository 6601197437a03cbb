// The system-monitor CSV: one line per start, orderly stop and sampled system
// state (temperatures, loads) in a ring of 4 files "<dir>/Sys<name>_N.csv" of
// up to 1 MiB under "/var/moni/sys", beside the monitor log.
//
// The writer never waits: while another thread writes an entry, a concurrent
// one is dropped.
#ifndef ZEQ_CORE_SYS_MONITOR_H_
#define ZEQ_CORE_SYS_MONITOR_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

namespace zeq {

enum SysMonitorKind { SYSMON_UP = 0, SYSMON_DOWN = 1, SYSMON_SYS = 2 };

constexpr int kSysMonitorFiles = 4;
constexpr size_t kSysMonitorFileLimit = 0x100000;

// What the start entry reports; main sets it before writing SYSMON_UP.
struct SysMonitorStartInfo {
  int warmStarts = 0;
  int life = 0;
  int hwMajor = 0, hwMinor = 0;
  int firmware = 0;
  uint32_t softwareVersion = 0;  // major 31..24, minor 23..16, build 15..0
  int crashCount = 0;
};
void setSysMonitorStartInfo(const SysMonitorStartInfo& info);

// The GPIO device's fan-failure count (null: 0).
void setFanFailureCounter(int (*counter)());
auto fanFailureCounter() -> int (*)();

// Writes one entry of |kind|: |temperatures| are four values in tenths of a
// degree and |loads| four load values, both only for SYSMON_SYS (null: no
// line). 1 when the line was written completely, else 0 (also for an unknown
// kind and when another entry is being written).
int sysMonitorEntry(int kind, const int* temperatures = nullptr, const int* loads = nullptr);

// The line sysMonitorEntry writes, without the file: "" for an unknown kind
// or SYSMON_SYS without data. |local| null leaves the time stamp out.
std::string formatSysMonitorLine(int kind, const struct tm* local, uint32_t inputWord,
                                 int linkState, const int* temperatures, const int* loads);

// "<root>/var/moni/sys/Sys<name>_N.csv".
std::string sysMonitorFilePath(int index);

}  // namespace zeq

#endif  // ZEQ_CORE_SYS_MONITOR_H_
