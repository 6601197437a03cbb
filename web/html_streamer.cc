#include "web/html_streamer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "core/message_catalog.h"
#include "web/response_writer.h"

namespace zeq {

namespace {

constexpr int kWriteWaitMs = 60 * 1000;
std::atomic<int> writeWaitMs{kWriteWaitMs};

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

void HtmlStreamer::setWriteWaitForTest(int ms) { writeWaitMs = ms > 0 ? ms : kWriteWaitMs; }

HtmlStreamer::HtmlStreamer(const char* name, int mode, std::string preset)
    : Task(name), preset_(std::move(preset)), mode_(mode), language_(currentLanguage()) {
  int fds[2];
  // The write end never blocks: each write waits in poll, bounded, so a
  // reader that stops cannot hold the stream task for ever.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    printf("%s:%d pipe failed: %s\n", "htmlstrm.cpp", 41, strerror(errno));
    return;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
}

HtmlStreamer::~HtmlStreamer() { closePipe(); }

int HtmlStreamer::takeReadFd() {
  const int fd = readFd_;
  readFd_ = -1;
  return fd;
}

void HtmlStreamer::closePipe() {
  closeFd(&readFd_);
  closeFd(&writeFd_);
}

bool HtmlStreamer::write(const char* data, size_t length) {
  if (writeFd_ < 0 || failed_) return false;
  while (length > 0) {
    pollfd ready{writeFd_, POLLOUT, 0};
    const int n = poll(&ready, 1, writeWaitMs.load());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (ready.revents & POLLOUT) == 0) {
      failed_ = true;
      return false;
    }
    const ssize_t put = ::write(writeFd_, data, length);
    if (put < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    written_ += put;
    data += put;
    length -= size_t(put);
  }
  return true;
}

int HtmlStreamer::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line_, sizeof line_, format, args);
  va_end(args);
  if (length < 0) return -1;
  // vsnprintf tells the length the whole line would have had.
  if (length >= int(sizeof line_)) length = int(sizeof line_) - 1;
  return write(line_, size_t(length)) ? length : -1;
}

void HtmlStreamer::run() {
  LanguageScope language(language_);
  if (preset_.empty() || write(preset_)) {
    if (body_ != nullptr) body_(*this);
  }
  // Closed once only: on Linux a close interrupted by a signal has closed
  // the descriptor already, and a second one could close another thread's.
  closeFd(&writeFd_);
}

PageResult startStream(ResponseWriter& response, std::unique_ptr<HtmlStreamer> owned, StreamBody body,
                       std::string_view contentType, std::string_view attachment, StreamForm form) {
  response.head().setContentType(contentType, attachment);
  if (owned == nullptr || !owned->ok()) return PageResult::failed();
  owned->setBody(body);
  const int fd = owned->takeReadFd();
  if (owned->start(kStreamStack) < 0) {
    close(fd);
    owned->closePipe();
    return PageResult::failed();
  }
  // The task runs and deletes itself when its body is done.
  owned.release();
  return form == StreamForm::kRaw ? PageResult::rawStream(fd) : PageResult::stream(fd);
}

}  // namespace zeq
