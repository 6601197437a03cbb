// BodySource: where the body after a header block comes from, and its
// steps out through the output area: a regular file in pieces, a pipe as
// its writer fills it, a template page's expanded output, or bytes handed
// over whole. It owns the descriptor it reads and counts what of the
// announced length went out.
#ifndef ZEQ_WEB_BODY_SOURCE_H_
#define ZEQ_WEB_BODY_SOURCE_H_

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string_view>

#include "web/output_area.h"

namespace zeq {

// One step of a body that is streamed.
enum class StreamStep {
  kMore,     // call again
  kWait,     // the source has nothing yet: wait until it is readable
  kDone,     // the body went out whole
  kShort,    // the source ended before its announced length: close after it
  kFailed,   // a read or write failed: the output area is broken
};

class BodySource {
 public:
  BodySource() = default;
  ~BodySource() { setSource(-1); }
  BodySource(const BodySource&) = delete;
  BodySource& operator=(const BodySource&) = delete;

  // The descriptor the body comes from (a file, a pipe or template text),
  // owned from here on; a regular file's size and time are taken as the
  // body's. -1 closes the one held.
  void setSource(int fd);
  // Opens the regular file |path| as the source: false when there is none.
  bool openSource(const char* path);
  int source() const { return source_; }
  // The source goes to the caller.
  int takeSource() {
    const int fd = source_;
    source_ = -1;
    return fd;
  }

  // The length of the body that follows the header (0: not known).
  void setTotal(uint64_t total) {
    total_ = total;
    done_ = 0;
  }
  uint64_t total() const { return total_; }
  void setLastModified(time_t when) { lastModified_ = when; }
  time_t lastModified() const { return lastModified_; }

  // Sends |bytes| after whatever of the area's buffer is pending: false
  // once broken.
  bool write(OutputArea& out, std::string_view bytes);
  // The source file in steps of two output areas, the first step with the
  // pending header block; total() bytes are announced. The source is
  // closed once it ended.
  StreamStep fileStep(OutputArea& out);
  // The source pipe's bytes as they come: read into the area until it is
  // full or the pipe ends, then written.
  StreamStep pipeStep(OutputArea& out);

  // A template page's |length| bytes of output.
  void startTemplateOutput(std::unique_ptr<char[]> text, int length);
  bool hasTemplateOutput() const { return templateOut_ != nullptr; }
  int templateLength() const { return templateLength_; }
  // Nothing of the output goes out (the answer to HEAD).
  void dropTemplateOutput() { templateLength_ = 0; }
  // Sends the template output after whatever of the area's buffer is
  // pending; it goes once. False once the area is broken.
  bool flushTemplateOutput(OutputArea& out);

 private:
  int source_ = -1;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  time_t lastModified_ = 0;
  int readPos_ = 0;  // pipe bytes staged in the area
  int writePos_ = 0;
  bool pipeEnded_ = false;

  std::unique_ptr<char[]> templateOut_;
  int templateLength_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_WEB_BODY_SOURCE_H_
