// The small readers of system facts that the load sampler and the
// information pages use: CPU times of the two cores, memory, disk space,
// the flash partitions of the product record and the Wi-Fi radio's
// presence. The parsers take the text so that fixtures stand in for the
// real "/proc" files.
#ifndef ZEQ_CORE_SYSTEM_INFO_H_
#define ZEQ_CORE_SYSTEM_INFO_H_

#include <stdint.h>

#include <string>
#include <string_view>

namespace zeq {

// Jiffies of CPU 0 and CPU 1: busy = user + nice + system + irq + softirq,
// total = busy + idle + iowait. total1 stays -1 without a second core.
struct CpuTimes {
  int64_t total0 = -1, busy0 = 0;
  int64_t total1 = -1, busy1 = 0;
};
// The "cpu0" and "cpu1" lines of a "/proc/stat" text; other CPUs (cpu10 and
// up on big machines) are not CPU 1. False without a cpu0 line.
bool parseCpuTimes(std::string_view text, CpuTimes* out);
bool readCpuTimes(CpuTimes* out);

// KiB; available = MemFree + Cached.
struct MemInfo {
  uint64_t free = 0, available = 0, total = 0;
};
// The five leading lines MemTotal, MemFree, MemAvailable, Buffers, Cached in
// this order; false otherwise, and when the total is 0.
bool parseMemInfo(std::string_view text, MemInfo* out);
bool readMemInfo(MemInfo* out);

// statfs of |path| in KiB: false with both 0 when it fails.
bool getDiskSpace(const char* path, uint64_t* totalKiB, uint64_t* freeKiB);

// Flash partition |n| of the product record ("mtd0_part<n>_name=" and
// "mtd0_part<n>_size=<hex bytes>"): false when the record is missing.
struct MtdPartition {
  std::string name;  // at most 32 characters
  uint32_t sizeKiB = 0;
};
bool parseMtdPartition(std::string_view text, int n, MtdPartition* out);
bool getMtdPartition(int n, MtdPartition* out);

// Whether a "/proc/net/wireless" text lists "wlan0:".
bool wifiPresentIn(std::string_view wireless);
// The kernel's answer: "/proc/net/wireless" read once (1 KiB at most).
bool wifiListedByKernel();

}  // namespace zeq

#endif  // ZEQ_CORE_SYSTEM_INFO_H_
