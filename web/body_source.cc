#include "web/body_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "core/tcp.h"

namespace zeq {

void BodySource::setSource(int fd) {
  if (source_ >= 0) close(source_);
  source_ = fd;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    setTotal(S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
    lastModified_ = st.st_mtime;
  }
}

bool BodySource::openSource(const char* path) {
  const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return false;
  }
  setSource(fd);
  return true;
}

bool BodySource::write(OutputArea& out, std::string_view bytes) {
  if (!out.writeAll(bytes)) return false;
  done_ += bytes.size();
  return true;
}

// The file in steps of two pieces: the output area, whose first piece also
// carries the header block, and one more of the same size. Each step is one
// read and one write, so a file of up to two pieces leaves with its header
// in one write, and a longer one tells the kernel that more follows.
StreamStep BodySource::fileStep(OutputArea& out) {
  TcpConnection* connection = out.connection();
  if (connection == nullptr || out.broken()) return StreamStep::kFailed;
  const int fd = source_;
  const int head = out.pending();
  uint8_t* area = out.area();
  out.clear();
  uint8_t second[kOutputSize];
  struct iovec into[2] = {{area + head, size_t(kOutputSize - head)}, {second, sizeof second}};
  ssize_t n;
  do {
    n = readv(fd, into, 2);
  } while (n < 0 && errno == EINTR);
  if (n < 0) n = 0;
  const size_t first = std::min(size_t(n), into[0].iov_len);
  struct iovec outv[2] = {{area, size_t(head) + first}, {second, size_t(n) - first}};
  const int total = head + int(n);
  const bool more = n > 0 && done_ + uint64_t(n) < total_;
  if (total > 0 && !connection->writevAll(outv, outv[1].iov_len > 0 ? 2 : 1, kWriteTicks, more).ok()) {
    out.markBroken();
    return StreamStep::kFailed;
  }
  done_ += uint64_t(n);
  if (n > 0 && done_ < total_) return StreamStep::kMore;
  setSource(-1);
  return done_ >= total_ ? StreamStep::kDone : StreamStep::kShort;
}

// The pipe's bytes are gathered until the area is full or the pipe ends,
// then written; a pipe with nothing to read yet is waited for.
StreamStep BodySource::pipeStep(OutputArea& out) {
  TcpConnection* connection = out.connection();
  if (connection == nullptr || out.broken()) return StreamStep::kFailed;
  uint8_t* area = out.area();
  if (!pipeEnded_ && writePos_ < kOutputSize) {
    const ssize_t n = read(source_, area + writePos_, size_t(kOutputSize - writePos_));
    if (n > 0) {
      writePos_ += int(n);
      return StreamStep::kMore;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return StreamStep::kWait;
    if (n < 0) {
      perror("pipe read");
      out.markBroken();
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
  const IoResult r = connection->writeAll(area + readPos_, staged, kWriteTicks);
  if (!r.ok()) {
    printf("%s Error, unexpected (%s)!!\n", "write_from_file",
           r.status() == IoStatus::kTimedOut ? "time-out" : "error");
    printf("%s filepose:%lld -> %lld written:%d (old)headerline:%p\n", "write_from_file", (long long)done_,
           (long long)(done_ + uint64_t(staged)), r.bytes(), static_cast<void*>(area + readPos_));
    out.markBroken();
    return StreamStep::kFailed;
  }
  readPos_ += r.bytes();
  done_ += uint64_t(r.bytes());
  return StreamStep::kMore;
}

void BodySource::startTemplateOutput(std::unique_ptr<char[]> text, int length) {
  templateOut_ = std::move(text);
  templateLength_ = templateOut_ != nullptr ? length : 0;
}

bool BodySource::flushTemplateOutput(OutputArea& out) {
  const std::string_view text(templateOut_.get(), size_t(templateLength_));
  if (!out.writeAll(text)) return false;
  templateLength_ = 0;
  return true;
}

}  // namespace zeq
