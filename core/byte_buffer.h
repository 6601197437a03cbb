// ByteBuffer: the byte buffer that socket reads, certificate texts, mails,
// WebDAV requests and datagrams pass through. A record with five public
// fields: it either owns heap storage it allocated itself (owned == 1) or
// wraps storage of its caller, which it never frees. It does not grow by
// itself; a new createMalloc gives it room. The owned storage goes with the
// buffer (or with release, clear and the next createMalloc that does not
// reuse it); the buffer is neither copied nor moved, as |data| and |cursor|
// point into it.
//
// The content is [cursor, cursor + length): writers append at its end,
// readers consume from the front by advancing cursor. The content is not
// terminated; use the length.
#ifndef ZEQ_CORE_BYTE_BUFFER_H_
#define ZEQ_CORE_BYTE_BUFFER_H_

#include <stdarg.h>
#include <stdint.h>

#include <memory>

namespace zeq {

struct ByteBuffer {
  uint8_t* data;
  int32_t capacity;
  int32_t owned;
  uint8_t* cursor;
  int32_t length;

  ByteBuffer() { init(); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // All five fields zero.
  ByteBuffer& init();
  // All five fields zero: wrapped storage is left to its owner, owned
  // storage is freed.
  ByteBuffer& clear();
  // Empties the content: cursor = data, length = 0.
  void rewind();
  // Frees owned storage, then clears.
  ByteBuffer& release();
  // Gives the buffer |size| bytes of owned storage with empty content,
  // reusing owned storage that is large enough. Wrapped storage is left to
  // its owner. 1 on success; 0 when the allocation failed, after printing
  // the failure, and then all fields are zero.
  int createMalloc(int size);
  // Wraps |size| bytes of caller storage with empty content (owned storage
  // is freed first).
  void wrap(void* storage, int size);

  // Appends formatted text (vsnprintf rules) at the end of the content,
  // never past data + capacity. Returns the full, uncut count of the
  // formatter; when it does not fit, the content runs to the end of the
  // storage and its last byte is the formatter's terminator.
  int appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vappendf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Room left after the content, up to the end of the storage.
  int room() const;
  // Drops |count| bytes (at most length) from the front of the content.
  void consume(int count);

  // Index from cursor of the first place where |pattern| starts in the
  // content, also when only its beginning is there at the end of the
  // content (the rest may come with the next data); -1 when none.
  int find(const void* pattern, int patternLength) const;

 private:
  std::unique_ptr<uint8_t[]> storage_;  // what |data| points to when owned == 1
};

}  // namespace zeq

#endif  // ZEQ_CORE_BYTE_BUFFER_H_
