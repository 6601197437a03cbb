// The file an uploaded body is stored in while its request reads it: made
// under the board's /tmp with a ".part" name, given its final name and
// rewound once the body arrived whole. The object owns the descriptor and
// the name: whatever way the request ends (refused, broken off, answered),
// the file is closed and removed with it, unless a handler took the
// descriptor (release), which then keeps only the data.
#ifndef ZEQ_WEB_UPLOAD_H_
#define ZEQ_WEB_UPLOAD_H_

#include <sys/types.h>

#include <string>

namespace zeq {

// How an uploaded body's bytes reach the upload file; tests stand in for it.
using UploadWriter = ssize_t (*)(int fd, const void* data, size_t length);
void setUploadWriterForTest(UploadWriter writer);

class UploadFile {
 public:
  UploadFile() = default;
  ~UploadFile() { discard(); }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // Makes the file: false when none could be made.
  bool open();
  // The descriptor, -1 without a file.
  int fd() const { return fd_; }
  // Stores |length| bytes: the count written, 0 after a failure that is
  // not worth retrying.
  int store(const char* data, int length);
  // The whole body arrived: the file gets its final name and is rewound.
  bool finish();
  // The descriptor goes to the caller; the name is removed.
  int release();
  // Closes and removes the file (nothing without one).
  void discard();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zeq

#endif  // ZEQ_WEB_UPLOAD_H_
