#include "core/sys_monitor.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/gpio.h"
#include "core/monitor_log.h"
#include "core/mutex_lock.h"
#include "core/paths.h"

namespace zeq {
namespace {

pthread_mutex_t csvLock = PTHREAD_MUTEX_INITIALIZER;

std::mutex startInfoMutex;
SysMonitorStartInfo startInfo;

std::atomic<int (*)()> fanCounter{nullptr};

const char* kindText(int kind) {
  switch (kind) {
    case SYSMON_UP:
      return "InfoUp__2";
    case SYSMON_DOWN:
      return "InfoDown2";
    case SYSMON_SYS:
      return "InfoSys_3";
  }
  return nullptr;
}

// "whole,tenth" of a value in tenths; a negative value keeps its sign even
// when the whole part is 0 (-5 gives "-0,5").
void appendTenths(std::string& out, int tenths) {
  char buf[32];
  long v = tenths;
  const char* sign = v < 0 ? "-" : "";
  if (v < 0) v = -v;
  snprintf(buf, sizeof buf, "%s%ld,%ld", sign, v / 10, v % 10);
  out += buf;
}

int fanFailures() {
  int (*counter)() = fanCounter.load();
  return counter ? counter() : 0;
}

}  // namespace

void setSysMonitorStartInfo(const SysMonitorStartInfo& info) {
  std::lock_guard<std::mutex> lock(startInfoMutex);
  startInfo = info;
}

void setFanFailureCounter(int (*counter)()) { fanCounter = counter; }
auto fanFailureCounter() -> int (*)() { return fanCounter.load(); }

std::string sysMonitorFilePath(int index) {
  char name[64];
  snprintf(name, sizeof name, "_%d.csv", index);
  return boardPath("/var/moni/sys") + "/Sys" + logDeviceName() + name;
}

std::string formatSysMonitorLine(int kind, const struct tm* local, uint32_t inputWord,
                                 int linkState, const int* temperatures, const int* loads) {
  const char* text = kindText(kind);
  if (text == nullptr) return "";
  if (kind == SYSMON_SYS && (temperatures == nullptr || loads == nullptr)) return "";
  char buf[256];
  std::string line;
  snprintf(buf, sizeof buf, "%s;%s;0x%02x;0x%02x;", text, logDeviceName().c_str(), inputWord,
           unsigned(linkState));
  line += buf;
  if (local != nullptr) {
    snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d", local->tm_mday, local->tm_mon + 1,
             local->tm_year % 100, local->tm_hour, local->tm_min, local->tm_sec);
    line += buf;
  }
  switch (kind) {
    case SYSMON_UP: {
      SysMonitorStartInfo info;
      {
        std::lock_guard<std::mutex> lock(startInfoMutex);
        info = startInfo;
      }
      uint32_t sw = info.softwareVersion;
      snprintf(buf, sizeof buf, ";%d;%d;HW:%d.%d;FW:%d;SW:%d.%d.%d [%d]\r\n", info.warmStarts,
               info.life, info.hwMajor, info.hwMinor, info.firmware, int(sw >> 24),
               int((sw >> 16) & 0xff), int(sw & 0xffff), info.crashCount);
      line += buf;
      break;
    }
    case SYSMON_DOWN:
      snprintf(buf, sizeof buf, ";%d\r\n", fanFailures());
      line += buf;
      break;
    case SYSMON_SYS:
      line += ";0;0;0;0";
      for (int i = 0; i < 4; i++) {
        line += ';';
        appendTenths(line, temperatures[i]);
      }
      for (int i = 0; i < 4; i++) line += ";" + std::to_string(loads[i]);
      line += ";" + std::to_string(fanFailures()) + "\r\n";
      break;
  }
  return line;
}

namespace {

// The file the next entry goes to: the newest by status-change time
// (nanoseconds, so that entries within one second do not tie; the first of
// equal ones), or the next one, emptied, once the newest is full.
int pickSysMonitorFile() {
  int index = 0;
  bool found = false;
  struct timespec newest = {0, 0};
  off_t newestSize = 0;
  for (int i = 0; i < kSysMonitorFiles; i++) {
    struct stat st;
    if (stat(sysMonitorFilePath(i).c_str(), &st) != 0) continue;
    if (!found || st.st_ctim.tv_sec > newest.tv_sec ||
        (st.st_ctim.tv_sec == newest.tv_sec && st.st_ctim.tv_nsec > newest.tv_nsec)) {
      found = true;
      newest = st.st_ctim;
      newestSize = st.st_size;
      index = i;
    }
  }
  if (found && size_t(newestSize) > kSysMonitorFileLimit) {
    index = (index + 1) % kSysMonitorFiles;
    unlink(sysMonitorFilePath(index).c_str());
  }
  return index;
}

int writeEntryLocked(int kind, const struct tm* local, const int* temperatures,
                     const int* loads) {
  if (!makeDirs(boardPath("/var/moni/sys"))) return 0;
  uint32_t inputWord = 0;
  if (gpioDevice().ioctl(GPIO_IOC_READ_INPUTS, &inputWord) != 0) inputWord = 0;
  std::string line =
      formatSysMonitorLine(kind, local, inputWord, mainLinkState(), temperatures, loads);
  if (line.empty()) return 0;
  std::string path = sysMonitorFilePath(pickSysMonitorFile());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_SYNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  fchmod(fd, 0644);
  ssize_t n = write(fd, line.data(), line.size());
  close(fd);
  return n >= 0 && size_t(n) == line.size() ? 1 : 0;
}

}  // namespace

int sysMonitorEntry(int kind, const int* temperatures, const int* loads) {
  time_t now = time(nullptr);
  struct tm localBuf;
  struct tm* local = localtime_r(&now, &localBuf);
  MutexLock hold(csvLock, MutexLock::Mode::kTry);
  if (!hold.held()) return 0;
  return writeEntryLocked(kind, local, temperatures, loads);
}

}  // namespace zeq
