// ResponseWriter: the answer of one request as it goes out on its
// connection. It owns the output area (8192 bytes): the response buffer at
// its start, and staging for file and pipe data once the header block has
// gone. It writes the status line and the header lines, and holds the
// "response started" flag that keeps a second answer from following the
// first. A failed write or a header block beyond the area breaks the
// writer; the request owning it then ends.
#ifndef ZEQ_WEB_RESPONSE_WRITER_H_
#define ZEQ_WEB_RESPONSE_WRITER_H_

#include <stdint.h>
#include <time.h>

#include <string_view>

namespace zeq {

class TcpConnection;

constexpr int kOutputSize = 8192;
// The response buffer holds one byte less than the area, as it always did.
constexpr int kResponseLimit = 8191;
// Each write of the answer takes at most this many ticks of 1/100 s.
constexpr int kWriteTicks = 1000;

class ResponseWriter {
 public:
  explicit ResponseWriter(TcpConnection* connection = nullptr) : connection_(connection) {}
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  void setConnection(TcpConnection* connection) { connection_ = connection; }
  TcpConnection* connection() const { return connection_; }

  // True after a failed write or an overlong header block.
  bool broken() const { return broken_; }
  bool started() const { return started_; }
  void markStarted() { started_ = true; }

  // Appends |length| bytes of |text| (-1: up to its NUL): the new length,
  // -1 when it would exceed kResponseLimit (the writer is then broken). A
  // broken writer takes nothing and returns its length.
  int append(const char* text, int length = -1);
  int append(std::string_view text) { return append(text.data(), int(text.size())); }
  // Sends the response buffer: 0 when all went, the buffer's length while
  // bytes are pending, -2 after a failure (or without a connection).
  int flush();
  // Sends what is left of |data| between |*sent| and |*length| the same way.
  int flushBytes(const char* data, int* sent, int* length);

  int length() const { return length_; }
  int sent() const { return sent_; }
  int pending() const { return length_ - sent_; }
  // Drops the buffer's content, sent or not.
  void clear() { sent_ = length_ = 0; }
  // Resets the buffer to |length| bytes (at most the area) and returns it.
  char* reset(int length);
  // Moves |length| bytes at |offset| of the area to the end of the buffer:
  // false beyond the area.
  bool moveToEnd(int offset, int length);
  uint8_t* area() { return area_; }

  // --- The header block. ---
  // "HTTP/1.1 <status> <reason>" and its line end.
  void writeStatusLine(int status, std::string_view reason);
  // The content type |type| (empty: |fallback|, the type of the file's
  // extension) and, when given, the |attachment| file name.
  void writeContentType(std::string_view type, std::string_view attachment, std::string_view fallback);
  void writeContentLength(uint64_t length);
  void writeLastModified(time_t when);
  // Kept alive while |budget| requests are left on a kept-alive connection
  // and the answer is no server error; closed otherwise.
  void writeConnection(bool keepAlive, int budget);
  void writePragmaNoCache();
  void writeCacheControl();
  void writeFrameOptions();
  // Date, Server, the connection lines and the charset every answer carries.
  void writeDateAndServer(bool keepAlive, int budget);
  // The empty line that ends the header block.
  void endHeader() { append("\r\n", 2); }

 private:
  TcpConnection* connection_;
  bool broken_ = false;
  bool started_ = false;
  int sent_ = 0;
  int length_ = 0;
  uint8_t area_[kOutputSize];
};

}  // namespace zeq

#endif  // ZEQ_WEB_RESPONSE_WRITER_H_
