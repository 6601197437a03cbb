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

int OutputArea::flushBytes(const char* data, int* sent, int* length) {
  if (connection_ == nullptr || broken_) return -2;
  const int pending = *length - *sent;
  if (pending > 0) {
    const IoResult r = connection_->writeAll(data + *sent, pending, kWriteTicks);
    if (!r.ok()) {
      *sent = *length = 0;
      broken_ = true;
      return -2;
    }
    *sent += r.bytes();
    if (*sent < *length) return *length;
  }
  *sent = *length = 0;
  return 0;
}

int OutputArea::flush() { return flushBytes(reinterpret_cast<const char*>(area_), &sent_, &length_); }

bool OutputArea::writeAll(std::string_view bytes) {
  if (flush() != 0) return false;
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
  sent_ = 0;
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
