#include "core/logger.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/monitor_log.h"
#include "core/syslog_queue.h"
#include "core/task.h"
#include "core/ticks.h"

namespace zeq {
namespace {

constexpr const char* kTags[kLogCategoryCount] = {"ERR", "STA", "PAR", "UPO", "ACC"};
constexpr const char* kNames[kLogCategoryCount] = {
    "Errors", "System Status", "Parameter changes", "USB ports", "Device access"};

std::atomic<bool (*)(unsigned)> logFilter{nullptr};

// Length of |text| cut to at most |room| bytes without splitting a UTF-8
// sequence (translated messages carry them).
size_t cutUtf8(const char* text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) cut--;
  return cut;
}

}  // namespace

const char* logCategoryTag(int index) {
  return index >= 0 && index < kLogCategoryCount ? kTags[index] : nullptr;
}

const char* logCategoryName(int index) {
  return index >= 0 && index < kLogCategoryCount ? kNames[index] : nullptr;
}

bool logWanted(unsigned categories) {
  bool (*filter)(unsigned) = logFilter.load();
  return filter != nullptr && filter(categories);
}

void setLogFilter(bool (*filter)(unsigned categories)) { logFilter = filter; }

size_t formatLogLine(char* out, const struct tm* local, unsigned categories,
                     const char* message) {
  struct tm zero;
  if (local == nullptr) {
    memset(&zero, 0, sizeof zero);
    zero.tm_mon = -1;     // printed as month 0
    zero.tm_year = -1900;  // printed as year 0
    local = &zero;
  }
  int n = snprintf(out, kLogLineMax + 1, " %02d.%02d.%04d %02d:%02d:%02d |", local->tm_mday,
                   local->tm_mon + 1, local->tm_year + 1900, local->tm_hour, local->tm_min,
                   local->tm_sec);
  size_t len = n > 0 ? size_t(n) : 0;
  int tags = 0;
  for (int i = 0; i < kLogCategoryCount; i++) {
    if (categories & (1u << i)) {
      out[len++] = ' ';
      memcpy(out + len, kTags[i], 3);
      len += 3;
      tags++;
    }
  }
  for (; tags < 2; tags++) {
    memcpy(out + len, "    ", 4);
    len += 4;
  }
  memcpy(out + len, " | ", 3);
  len += 3;

  size_t room = kLogLineMax - 2 - len;
  size_t take = cutUtf8(message, strlen(message), room);
  for (size_t i = 0; i < take; i++) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    // No caller may start a line of its own: CR, LF and every other
    // control character become a blank.
    out[len++] = (c < 0x20 || c == 0x7f) ? ' ' : char(c);
  }
  out[len++] = '\r';
  out[len++] = '\n';
  out[len] = '\0';
  return len;
}

int vmprintf(unsigned categories, const char* sourceUnit, int sourceLine, const char* format,
             va_list args) {
  int savedErrno = errno;  // for "%m": the time lookup may change errno
  time_t now = time(nullptr);
  struct tm localBuf;
  struct tm* local = localtime_r(&now, &localBuf);

  char message[kLogLineMax + 1];
  errno = savedErrno;
  vsnprintf(message, sizeof message, format, args);
  char line[kLogLineMax + 1];
  size_t length = formatLogLine(line, local, categories, message);

  int written = monitorLog().writeLine(line, length);
  if (written == MonitorLog::kRecursive) {
    printf("%s %s recursive STOP\n", "mprintf", currentTaskName());
    printf("m.");
    fflush(stdout);
    return 0;
  }
  // Outside the log lock: the syslog task sends in its own time.
  if (syslogQueue().forwarding()) {
    syslogQueue().push(line, length, sourceLine, currentTaskId(), nowTicks(), now);
  }
  if (written == MonitorLog::kNoFile) {
    printf("%s(%#x,%s,%d,%s,...\n", "mprintf", categories, sourceUnit ? sourceUnit : "",
           sourceLine, format);
    printf("%s %s no hd, no file\n", "mprintf", currentTaskName());
    fflush(stdout);
    return 0;
  }
  return written;
}

int mprintf(unsigned categories, const char* sourceUnit, int sourceLine, const char* format,
            ...) {
  va_list args;
  va_start(args, format);
  int n = vmprintf(categories, sourceUnit, sourceLine, format, args);
  va_end(args);
  return n;
}

}  // namespace zeq
