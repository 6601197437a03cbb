#include "web/output_area.h"

#include <string.h>

#include "core/tcp.h"

namespace zeq {

int OutputArea::append(const char* text, int length) {
  if (text == nullptr || broken_) return length_;
  if (length < 0) length = int(strlen(text));
  if (length == 0) return length_;
  if (length_ + length > kResponseLimit) {
    broken_ = true;
    return -1;
  }
  memcpy(area_ + length_, text, size_t(length));
  length_ += length;
  return length_;
}

bool OutputArea::flush() {
  if (connection_ == nullptr || broken_) return false;
  // The write is done only when all of the buffer went.
  const bool sent = length_ == 0 || connection_->writeAll(area_, length_, kWriteTicks).ok();
  length_ = 0;
  if (!sent) broken_ = true;
  return sent;
}

bool OutputArea::writeAll(std::string_view bytes) {
  if (!flush()) return false;
  if (bytes.empty()) return true;
  if (!connection_->writeAll(bytes.data(), int(bytes.size()), kWriteTicks).ok()) {
    broken_ = true;
    return false;
  }
  return true;
}

char* OutputArea::reset(int length) {
  if (length < 0) length = 0;
  if (length > kOutputSize) length = kOutputSize;
  length_ = length;
  return reinterpret_cast<char*>(area_);
}

bool OutputArea::moveToEnd(int offset, int length) {
  if (offset < 0 || length < 0 || offset + length > kOutputSize || length_ + length > kOutputSize) {
    return false;
  }
  memmove(area_ + length_, area_ + offset, size_t(length));
  length_ += length;
  return true;
}

}  // namespace zeq
