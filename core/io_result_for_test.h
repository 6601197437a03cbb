// Tests only: IoResult in a failed check's message as "closed" or
// "done 8 bytes" rather than as the bytes of the object.
#ifndef ZEQ_CORE_IO_RESULT_FOR_TEST_H_
#define ZEQ_CORE_IO_RESULT_FOR_TEST_H_

#include <ostream>

#include "core/io_result.h"

namespace zeq {

inline const char* ioStatusText(IoStatus status) {
  switch (status) {
    case IoStatus::kDone: return "done";
    case IoStatus::kNothing: return "nothing";
    case IoStatus::kTimedOut: return "timed out";
    case IoStatus::kClosed: return "closed";
    case IoStatus::kTooLong: return "too long";
    case IoStatus::kError: return "error";
  }
  return "?";
}

inline void PrintTo(IoStatus status, std::ostream* out) { *out << ioStatusText(status); }

inline void PrintTo(const IoResult& result, std::ostream* out) {
  *out << ioStatusText(result.status()) << " " << result.bytes() << " bytes";
  if (result.errorNumber() != 0) *out << " errno " << result.errorNumber();
}

}  // namespace zeq

#endif  // ZEQ_CORE_IO_RESULT_FOR_TEST_H_
