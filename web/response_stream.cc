// The writer's bodies after a header block: bytes a streamer hands over, a
// file in pieces, a pipe as it fills, a template page's output.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "core/tcp.h"
#include "web/http_parser.h"
#include "web/response_writer.h"

namespace zeq {

void ResponseWriter::setSource(int fd) {
  if (source_ >= 0) close(source_);
  source_ = fd;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    setBodyTotal(S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
    lastModified_ = st.st_mtime;
  }
}

bool ResponseWriter::openSource(const char* path) {
  const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return false;
  }
  setSource(fd);
  return true;
}

bool ResponseWriter::writeBody(std::string_view bytes) {
  if (flush() != 0) return false;
  if (bytes.empty()) return true;
  if (connection_->write_all(bytes.data(), int(bytes.size()), kWriteTicks) != int(bytes.size())) {
    broken_ = true;
    return false;
  }
  bodyDone_ += bytes.size();
  return true;
}

// The file in steps of two pieces: the output area, whose first piece also
// carries the header block, and one more of the same size. Each step is one
// read and one write, so a file of up to two pieces leaves with its header
// in one write, and a longer one tells the kernel that more follows.
StreamStep ResponseWriter::sendFileStep() {
  if (connection_ == nullptr || broken_) return StreamStep::kFailed;
  const int fd = source_;
  const int head = pending();
  if (sent_ > 0 && head > 0) memmove(area_, area_ + sent_, size_t(head));
  clear();
  uint8_t second[kOutputSize];
  struct iovec into[2] = {{area_ + head, size_t(kOutputSize - head)}, {second, sizeof second}};
  ssize_t n;
  do {
    n = readv(fd, into, 2);
  } while (n < 0 && errno == EINTR);
  if (n < 0) n = 0;
  const size_t first = std::min(size_t(n), into[0].iov_len);
  struct iovec out[2] = {{area_, size_t(head) + first}, {second, size_t(n) - first}};
  const int total = head + int(n);
  const bool more = n > 0 && bodyDone_ + uint64_t(n) < bodyTotal_;
  if (total > 0 && connection_->writev_all(out, out[1].iov_len > 0 ? 2 : 1, kWriteTicks, more) != total) {
    mode_ = MODE_CLOSE;
    broken_ = true;
    return StreamStep::kFailed;
  }
  bodyDone_ += uint64_t(n);
  if (n > 0 && bodyDone_ < bodyTotal_) return StreamStep::kMore;
  setSource(-1);
  if (bodyDone_ >= bodyTotal_) return StreamStep::kDone;
  // A file that ended early leaves the client short: no more requests.
  mode_ = MODE_CLOSE;
  return StreamStep::kShort;
}

// The pipe's bytes are gathered until the area is full or the pipe ends,
// then written; a pipe with nothing to read yet is waited for.
StreamStep ResponseWriter::pipeStep() {
  if (connection_ == nullptr || broken_) return StreamStep::kFailed;
  if (!pipeEnded_ && writePos_ < kOutputSize) {
    const ssize_t n = read(source_, area_ + writePos_, size_t(kOutputSize - writePos_));
    if (n > 0) {
      writePos_ += int(n);
      return StreamStep::kMore;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return StreamStep::kWait;
    if (n < 0) {
      perror("pipe read");
      broken_ = true;
      return StreamStep::kFailed;
    }
    pipeEnded_ = true;
  }
  const int staged = writePos_ - readPos_;
  if (staged <= 0) {
    if (pipeEnded_) return StreamStep::kDone;
    readPos_ = writePos_ = 0;
    return StreamStep::kMore;
  }
  const int n = connection_->write_all(area_ + readPos_, staged, kWriteTicks);
  if (n < 0) {
    printf("%s Error, unexpected (%d)!!\n", "write_from_file", n);
    printf("%s filepose:%lld -> %lld written:%d (old)headerline:%p\n", "write_from_file",
           (long long)bodyDone_, (long long)(bodyDone_ + uint64_t(staged)), n,
           static_cast<void*>(area_ + readPos_));
    mode_ = MODE_CLOSE;
    broken_ = true;
    return StreamStep::kFailed;
  }
  readPos_ += n;
  bodyDone_ += uint64_t(n);
  return StreamStep::kMore;
}

void ResponseWriter::startTemplateOutput(std::unique_ptr<char[]> text, int length) {
  templateOut_ = std::move(text);
  templateLength_ = templateOut_ != nullptr ? length : 0;
  templateSent_ = 0;
}

int ResponseWriter::flushTemplateOutput() {
  if (templateOut_ == nullptr) return -2;
  return flushBytes(templateOut_.get(), &templateSent_, &templateLength_);
}

StreamStep ResponseWriter::templateStep() {
  if (!started_) {
    lastModified_ = time(nullptr);
    bodyTotal_ = uint64_t(templateLength_);
    status_ = 200;
    markStarted();
    if (!simple()) {
      append("HTTP/1.1 200 OK\r\n");
      writeDateAndServer();
      writeCacheControl();
      writeFrameOptions();
      writeContentLength(uint64_t(templateLength_));
      writeLastModified();
      writeContentType();
      writePragmaNoCache();
      append("\r\n");
    }
    if (head()) templateLength_ = 0;
  }
  if (flush() != 0) return StreamStep::kFailed;
  const int left = templateOut_ != nullptr ? flushTemplateOutput() : 0;
  if (left > 0) return StreamStep::kMore;
  return left == 0 ? StreamStep::kDone : StreamStep::kFailed;
}

}  // namespace zeq
