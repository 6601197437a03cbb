// StdioFile: an open stdio stream with one owner, closed when the owner goes;
// LineReader: the lines of a stream one at a time, each whole however long,
// in a buffer the reader owns. Together they keep fopen/fclose and getline's
// malloc'd buffer out of the callers' hands.
#ifndef ZEQ_CORE_STDIO_FILE_H_
#define ZEQ_CORE_STDIO_FILE_H_

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string_view>

namespace zeq {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

using StdioFile = std::unique_ptr<FILE, FileCloser>;

class LineReader {
 public:
  // Reads |stream|, which the caller keeps open while the reader is used.
  explicit LineReader(FILE* stream) : stream_(stream) {}
  ~LineReader() { free(line_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line with its newline, if it has one, in |*line|; false at the
  // end of the stream or on a read error. The view holds every byte read
  // (NULs too) and stays valid until the next call; the text behind it is
  // NUL-terminated.
  bool next(std::string_view* line) {
    const ssize_t length = getline(&line_, &capacity_, stream_);
    if (length < 0) return false;
    *line = std::string_view(line_, size_t(length));
    return true;
  }

 private:
  FILE* stream_;
  char* line_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_CORE_STDIO_FILE_H_
