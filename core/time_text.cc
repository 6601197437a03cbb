#include "core/time_text.h"

#include <stdio.h>

#include <atomic>

namespace zeq {
namespace {

std::atomic<int64_t> startMs{0};

int64_t monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int formatUptime(uint64_t ticks, char* dest, bool withSeconds) {
  int days = int(ticks / 8640000);
  int hours = int(ticks / 360000 % 24);
  int minutes = int(ticks / 6000 % 60);
  int length = snprintf(dest, kTimeTextSize, "%3d/%02d/%02d", days, hours, minutes);
  if (withSeconds) {
    length += snprintf(dest + length, size_t(kTimeTextSize - length), ".%02d", int(ticks / 100 % 60));
  }
  return length;
}

int formatDateTime(time_t time, char* dest) {
  tm local;
  if (localtime_r(&time, &local) == nullptr) return 0;
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1;
  int day = local.tm_mday;
  int hour = local.tm_hour;
  if (year <= 2015) {
    year -= 1970;
    month -= 1;
    day -= 1;
    hour = hour == 0 ? 23 : hour - 1;
  }
  return snprintf(dest, kTimeTextSize, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  local.tm_min, local.tm_sec);
}

int64_t msSinceStart(int reset) {
  int64_t now = monotonicMs();
  if (reset != 0) startMs.store(now);
  return now - startMs.load();
}

}  // namespace zeq
