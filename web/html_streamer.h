// HtmlStreamer: a short task that writes a page produced on the fly (a
// listing, a log, a download) into a pipe whose read end the request task
// sends to the client. The handler makes the streamer, gives it a body and
// starts it through startStream; the body writes with write and printf on
// the streamer's own thread, and when it returns the write end is closed,
// which ends the answer. A reader that stops reading for longer than the
// write wait (60 s), or that went away, makes every later write fail, and
// the body stops on the first failed write.
//
// A stream is in the language of the thread that made it (the request's,
// core/message_catalog.h): its body's texts are looked up in that one.
//
// PathStreamer adds a path text (a listing's directory, a download's file)
// that the body reads through path().
#ifndef ZEQ_WEB_HTML_STREAMER_H_
#define ZEQ_WEB_HTML_STREAMER_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/task.h"
#include "web/page_result.h"

namespace zeq {

class HtmlStreamer;
class MessageLanguage;
class ResponseWriter;

// A body: runs on the streamer's thread, writes through the streamer.
using StreamBody = void (*)(HtmlStreamer& streamer);

// Every stream task gets this much stack.
constexpr uint32_t kStreamStack = 0x8000;
// The longest line printf formats (its terminator included).
constexpr int kStreamLineSize = 4096;

class HtmlStreamer : public Task {
 public:
  // Registers the task |name| (not owned: a literal) and makes the pipe;
  // |preset| goes out before the body's output. Without a pipe both ends
  // are -1 (see ok()).
  HtmlStreamer(const char* name, int mode, std::string preset = {});
  ~HtmlStreamer() override;

  bool ok() const { return readFd_ >= 0 && writeFd_ >= 0; }
  int mode() const { return mode_; }
  void setBody(StreamBody body) { body_ = body; }
  // The read end goes to the caller (the request task), -1 without a pipe.
  int takeReadFd();
  // Closes the ends still held (a stream that could not start).
  void closePipe();

  // Writes all |length| bytes of |data|, waiting up to the write wait each
  // time the pipe is full: false on a time-out or a failed write, and for
  // good after one.
  bool write(const char* data, size_t length);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // Formats into the line buffer and writes the result, cut to 4095 bytes:
  // the formatted length (cut), or -1 when the write failed.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  long long bytesWritten() const { return written_; }
  // True once a write failed: every later one fails at once.
  bool failed() const { return failed_; }
  // The stream's path; empty for a plain streamer.
  virtual std::string_view path() const { return {}; }

  // The preset text, the body, then the write end closed.
  void run() override;

  // Tests only: the write wait in milliseconds (<= 0: the 60 s again).
  static void setWriteWaitForTest(int ms);

 private:
  long long written_ = 0;
  bool failed_ = false;
  std::string preset_;
  int readFd_ = -1;
  int writeFd_ = -1;
  int mode_;
  StreamBody body_ = nullptr;
  const MessageLanguage* language_;
  char line_[kStreamLineSize];
};

class PathStreamer : public HtmlStreamer {
 public:
  PathStreamer(const char* name, std::string_view path) : HtmlStreamer(name, 1), path_(path) {}
  std::string_view path() const override { return path_; }

 private:
  std::string path_;
};

// How the request task goes on with a stream's pipe.
enum class StreamForm {
  kStream,  // a 200 header, then the pipe
  kRaw,     // the body writes its own status line and header
};

// The fixed sequence of a stream page: the response's content type (and
// attachment name, empty for none), the body, the task started with
// kStreamStack; the pipe's read end then goes to the request task. A
// started streamer is its own thread's and deletes itself when its body is
// done; one that has no pipe or cannot start is deleted here with both ends
// closed and the result is failed (the 500 page).
PageResult startStream(ResponseWriter& response, std::unique_ptr<HtmlStreamer> streamer, StreamBody body,
                       std::string_view contentType, std::string_view attachment = {},
                       StreamForm form = StreamForm::kStream);

}  // namespace zeq

#endif  // ZEQ_WEB_HTML_STREAMER_H_
