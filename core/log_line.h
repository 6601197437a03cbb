// The size of one log line, shared by the logger that writes lines and the
// queue that hands them to the syslog client (which must not know the logger).
#ifndef ZEQ_CORE_LOG_LINE_H_
#define ZEQ_CORE_LOG_LINE_H_

#include <stddef.h>

namespace zeq {

// A line is at most this many bytes, CR LF included; longer messages are cut.
constexpr size_t kLogLineMax = 511;

}  // namespace zeq

#endif  // ZEQ_CORE_LOG_LINE_H_
