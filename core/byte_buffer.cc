#include "core/byte_buffer.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "core/task.h"

namespace zeq {

ByteBuffer& ByteBuffer::init() { return clear(); }

ByteBuffer& ByteBuffer::clear() {
  storage_.reset();
  data = nullptr;
  capacity = 0;
  owned = 0;
  cursor = nullptr;
  length = 0;
  return *this;
}

void ByteBuffer::rewind() {
  cursor = data;
  length = 0;
}

ByteBuffer& ByteBuffer::release() { return clear(); }

int ByteBuffer::createMalloc(int size) {
  if (data != nullptr && owned == 1) {
    if (capacity >= size) {
      rewind();
      return 1;
    }
  }
  // Wrapped storage belongs to the caller and is simply left behind.
  clear();
  if (size >= 0) storage_.reset(new (std::nothrow) uint8_t[size > 0 ? size_t(size) : 1]);
  if (storage_ == nullptr) {
    printf("%s FATAL ERROR MEM FAULT size:%d %s !!\n", "createMalloc", size, currentTaskName());
    // All fields stay zero: a buffer that still pointed at the old foreign
    // storage would be taken for fixed caller storage and written through.
    return 0;
  }
  data = cursor = storage_.get();
  capacity = size;
  owned = 1;
  length = 0;
  return 1;
}

void ByteBuffer::wrap(void* storage, int size) {
  storage_.reset();
  data = cursor = static_cast<uint8_t*>(storage);
  capacity = size;
  owned = 0;
  length = 0;
}

int ByteBuffer::room() const {
  if (data == nullptr || cursor == nullptr) return 0;
  // Measured from the end of the content, not from capacity - length: once
  // a reader consumed from the front, cursor is past data.
  long left = (data + capacity) - (cursor + length);
  return left > 0 ? int(left) : 0;
}

void ByteBuffer::consume(int count) {
  if (count <= 0) return;
  if (count > length) count = length;
  cursor += count;
  length -= count;
}

int ByteBuffer::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vappendf(format, args);
  va_end(args);
  return n;
}

int ByteBuffer::vappendf(const char* format, va_list args) {
  int space = room();
  if (space == 0) return vsnprintf(nullptr, 0, format, args);
  int n = vsnprintf(reinterpret_cast<char*>(cursor + length), size_t(space), format, args);
  if (n > 0) {
    if (n < space) {
      length += n;
    } else {
      length = int32_t((data + capacity) - cursor);
    }
  }
  return n;
}

int ByteBuffer::find(const void* pattern, int patternLength) const {
  if (patternLength <= 0 || cursor == nullptr) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(pattern);
  for (int i = 0; i < length; i++) {
    if (cursor[i] != p[0]) continue;
    int compare = length - i < patternLength ? length - i : patternLength;
    if (memcmp(cursor + i, p, size_t(compare)) == 0) return i;
  }
  return -1;
}

}  // namespace zeq
