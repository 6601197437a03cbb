// OutputArea: the 8192 bytes one answer goes out through, and the
// connection it goes to. The response buffer is the area's start: header
// lines and short bodies are appended and flushed from there. Once a header
// block has gone, the body sources stage file and pipe data in the same
// bytes. A failed write or text beyond the buffer breaks the area: it then
// takes and sends nothing, and the request owning it ends.
#ifndef ZEQ_WEB_OUTPUT_AREA_H_
#define ZEQ_WEB_OUTPUT_AREA_H_

#include <stdint.h>

#include <string_view>

namespace zeq {

class TcpConnection;

constexpr int kOutputSize = 8192;
// The response buffer holds one byte less than the area, as it always did.
constexpr int kResponseLimit = 8191;
// Each write of the answer takes at most this many ticks of 1/100 s.
constexpr int kWriteTicks = 1000;

class OutputArea {
 public:
  explicit OutputArea(TcpConnection* connection = nullptr) : connection_(connection) {}
  OutputArea(const OutputArea&) = delete;
  OutputArea& operator=(const OutputArea&) = delete;

  void setConnection(TcpConnection* connection) { connection_ = connection; }
  TcpConnection* connection() const { return connection_; }

  // True after a failed write or an overlong buffer.
  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }

  // Appends |length| bytes of |text| (-1: up to its NUL): the new length,
  // -1 when it would exceed kResponseLimit (the area is then broken). A
  // broken area takes nothing and returns its length.
  int append(const char* text, int length = -1);
  int append(std::string_view text) { return append(text.data(), int(text.size())); }
  // Sends the response buffer whole and empties it: true when all went,
  // false once broken (a write that fails breaks it) or without a
  // connection; the buffer is then kept only when nothing was written.
  bool flush();
  // Sends |bytes| whole after whatever of the buffer is pending: false once
  // broken.
  bool writeAll(std::string_view bytes);

  int length() const { return length_; }
  // The buffer's bytes not yet sent: a flush sends all or breaks the area,
  // so that is all of them.
  int pending() const { return length_; }
  // Drops the buffer's content, sent or not.
  void clear() { length_ = 0; }
  // Resets the buffer to |length| bytes (at most the area) and returns it.
  char* reset(int length);
  // Moves |length| bytes at |offset| of the area to the end of the buffer:
  // false beyond the area.
  bool moveToEnd(int offset, int length);
  uint8_t* area() { return area_; }

 private:
  TcpConnection* connection_;
  bool broken_ = false;
  int length_ = 0;
  uint8_t area_[kOutputSize];
};

}  // namespace zeq

#endif  // ZEQ_WEB_OUTPUT_AREA_H_
