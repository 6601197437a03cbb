// The program-wide logger. Every subsystem writes its log lines through
// mprintf into the rotating monitor files (core/monitor_log.h) and, while
// forwarding is on, into the queue that the syslog client drains
// (core/syslog_queue.h).
//
// The logger does not filter: callers decide with logWanted() (the
// parameters `monitoring` and `moniflags`), most simply through MLOG, so that
// every caller tests the same way.
#ifndef ZEQ_CORE_LOGGER_H_
#define ZEQ_CORE_LOGGER_H_

#include <stdarg.h>
#include <stddef.h>
#include <time.h>

#include "core/log_line.h"

namespace zeq {

// Category bits, in the order in which their tags are written.
constexpr unsigned ERR = 0x01;  // "Errors"
constexpr unsigned STA = 0x02;  // "System Status"
constexpr unsigned PAR = 0x04;  // "Parameter changes"
constexpr unsigned UPO = 0x08;  // "USB ports"
constexpr unsigned ACC = 0x10;  // "Device access"
constexpr int kLogCategoryCount = 5;

// The tag ("ERR") and the untranslated name ("Errors") of category index
// 0..4; null outside.
const char* logCategoryTag(int index);
const char* logCategoryName(int index);

// Writes one log line and returns its length in bytes, or 0 when nothing was
// written to a monitor file (the line then went to the console). |sourceUnit|
// and |sourceLine| appear only on the console and towards syslog.
int mprintf(unsigned categories, const char* sourceUnit, int sourceLine, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int vmprintf(unsigned categories, const char* sourceUnit, int sourceLine, const char* format,
             va_list args);

// Builds the line for |message| as mprintf writes it into |out| (room for
// kLogLineMax + 1 bytes): the time stamp from |local| (all zero when null),
// the tags, the message with its control characters replaced by blanks, cut
// to fit, and CR LF. Returns the line length.
size_t formatLogLine(char* out, const struct tm* local, unsigned categories, const char* message);

// Whether a line of |categories| is wanted: `monitoring` is on and
// `moniflags` has a bit of |categories|. Answers through the filter that the
// parameter store registers; nothing is wanted before that.
bool logWanted(unsigned categories);
void setLogFilter(bool (*filter)(unsigned categories));

}  // namespace zeq

// Logs when the categories are wanted: MLOG(zeq::STA, "utils", "text %d", n).
#define MLOG(categories, unit, ...)                                      \
  do {                                                                   \
    if (::zeq::logWanted(categories)) {                                  \
      ::zeq::mprintf((categories), (unit), __LINE__, __VA_ARGS__);       \
    }                                                                    \
  } while (0)

#endif  // ZEQ_CORE_LOGGER_H_
