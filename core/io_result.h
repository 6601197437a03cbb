// IoResult: what one read or write of a connection came to, as a value. A
// call either moved bytes or says why it moved none, so a caller tells a
// time-out from a closed peer from an error by name rather than by which
// negative number came back.
#ifndef ZEQ_CORE_IO_RESULT_H_
#define ZEQ_CORE_IO_RESULT_H_

#include <type_traits>

namespace zeq {

enum class IoStatus {
  kDone,      // bytes() moved: a read at least one (a datagram may be
              // empty), a write all it was given (with "once": what the
              // socket took)
  kNothing,   // no data now: a read asked not to wait, or had no buffer
  kTimedOut,  // the time ran out, or the wait ended, before anything came
              // (a write: bytes() may say what went out before)
  kClosed,    // the peer closed the stream
  kTooLong,   // a datagram longer than the caller takes: read whole and
              // dropped; bytes() is its length
  kError,     // an I/O or TLS error; errorNumber() says which when known
};

class IoResult {
 public:
  static IoResult done(int bytes) { return IoResult(IoStatus::kDone, bytes, 0); }
  static IoResult nothing() { return IoResult(IoStatus::kNothing, 0, 0); }
  static IoResult timedOut(int bytes = 0) { return IoResult(IoStatus::kTimedOut, bytes, 0); }
  static IoResult closed() { return IoResult(IoStatus::kClosed, 0, 0); }
  static IoResult tooLong(int length) { return IoResult(IoStatus::kTooLong, length, 0); }
  static IoResult error(int errorNumber = 0, int bytes = 0) {
    return IoResult(IoStatus::kError, bytes, errorNumber);
  }

  IoStatus status() const { return status_; }
  bool ok() const { return status_ == IoStatus::kDone; }
  // The bytes moved (kDone), the part of a write that went out before it
  // failed or timed out, or a dropped datagram's length (kTooLong).
  int bytes() const { return bytes_; }
  // The errno of a failed call, 0 when none was kept.
  int errorNumber() const { return errorNumber_; }

  friend bool operator==(const IoResult& a, const IoResult& b) {
    return a.status_ == b.status_ && a.bytes_ == b.bytes_ && a.errorNumber_ == b.errorNumber_;
  }
  friend bool operator!=(const IoResult& a, const IoResult& b) { return !(a == b); }

 private:
  IoResult(IoStatus status, int bytes, int errorNumber)
      : status_(status), bytes_(bytes), errorNumber_(errorNumber) {}

  IoStatus status_;
  int bytes_;
  int errorNumber_;
};

// The USB forwarding path reads and writes through it on every request: it
// has to stay a value that comes back in registers.
static_assert(std::is_trivially_copyable<IoResult>::value && sizeof(IoResult) <= 16,
              "IoResult is returned in registers");

}  // namespace zeq

#endif  // ZEQ_CORE_IO_RESULT_H_
