#include "core/clock_check.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "core/paths.h"
#include "core/platform.h"

namespace zeq {
namespace {

int localYear(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_year + 1900;
}

}  // namespace

int tryToGetTime(time_t now) {
  static const char kName[] = "tryToGetTime";
  if (localYear(now) >= 2001) return 0;
  std::string path = boardPath(kParamsFile);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "%s no, \"%s\" does not exist\n", kName, kParamsFile);
    return 0;
  }
  struct tm stamp;
  if (localtime_r(&st.st_ctime, &stamp) == nullptr) return 0;
  if (stamp.tm_year + 1900 < 2000) {
    printf("%s paramsFile year:%d not sufficient..\n", kName, stamp.tm_year + 1900);
    fflush(stdout);
    return 0;
  }
  if (platform().setSystemClock(st.st_ctime) != 0) {
    printf("%s settimeofday failed?!\n", kName);
    fflush(stdout);
    return 0;
  }
  printf("%s %02d.%02d.%04d\n", kName, stamp.tm_mday, stamp.tm_mon + 1, stamp.tm_year + 1900);
  fflush(stdout);
  return 1;
}

int tryToGetTime() { return tryToGetTime(time(nullptr)); }

int setRtc(const struct tm& local) {
  utime(boardPath(kParamsFile).c_str(), nullptr);
  int fd = platform().openDevice("/dev/rtc0", O_RDWR);
  if (fd < 0) return 0;
  struct rtc_time rtc;
  memset(&rtc, 0, sizeof rtc);
  rtc.tm_sec = local.tm_sec;
  rtc.tm_min = local.tm_min;
  rtc.tm_hour = local.tm_hour;
  rtc.tm_mday = local.tm_mday;
  rtc.tm_mon = local.tm_mon;
  rtc.tm_year = local.tm_year;
  int rc = platform().ioctl(fd, RTC_SET_TIME, &rtc);
  platform().close(fd);
  return rc == 0 ? 1 : 0;
}

}  // namespace zeq
