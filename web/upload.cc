#include "web/upload.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "core/paths.h"

namespace zeq {

namespace {

constexpr char kPartSuffix[] = ".part";

ssize_t writeToFile(int fd, const void* data, size_t length) { return ::write(fd, data, length); }
std::atomic<UploadWriter> uploadWriter{writeToFile};

}  // namespace

void setUploadWriterForTest(UploadWriter writer) {
  uploadWriter.store(writer != nullptr ? writer : writeToFile);
}

bool UploadFile::open() {
  discard();
  std::string name = boardPath("/tmp") + "/upload-XXXXXX" + kPartSuffix;
  const int fd = mkostemps(name.data(), int(sizeof kPartSuffix - 1), O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = std::move(name);
  return true;
}

int UploadFile::store(const char* data, int length) {
  for (int attempts = 0; attempts < 1000; attempts++) {
    ssize_t n = uploadWriter.load()(fd_, data, size_t(length));
    if (n > 0) return int(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (errno == EAGAIN) usleep(1000);
      continue;
    }
    if (n < 0) perror("write body");
    return 0;
  }
  return 0;
}

bool UploadFile::finish() {
  if (fd_ < 0) return false;
  const std::string finalName = path_.substr(0, path_.size() - (sizeof kPartSuffix - 1));
  if (rename(path_.c_str(), finalName.c_str()) != 0) return false;
  path_ = finalName;
  return lseek(fd_, 0, SEEK_SET) == 0;
}

int UploadFile::release() {
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UploadFile::discard() {
  const int fd = release();
  if (fd >= 0) close(fd);
}

}  // namespace zeq
