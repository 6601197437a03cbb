// The pool of transfer buffers of one device: buffers of MinMMap bytes or
// more are mappings of the device's usbfs fd, so that the kernel need not
// copy URB data; they are kept for reuse, matched by exact size. Smaller
// buffers, and every buffer while MinMMap is 0, are plain heap memory, of
// which the last few given back are kept for reuse too (matched by exact
// size), so that a stream of transfers allocates nothing per transfer.
//
// A mapping starts with two words {mapped length = size + 8, use count};
// the caller gets the address 8 bytes after the start.
#ifndef ZEQ_USBSERVER_MMAP_POOL_H_
#define ZEQ_USBSERVER_MMAP_POOL_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace zeq {

// Mappings a pool may hold at the most ("MaxMaps" of the status page): when
// a returned buffer fills it, the newest is unmapped again.
constexpr int kMaxPooledMappings = 64;

// Smallest buffer taken from usbfs mappings; 0 turns the pool off.
extern std::atomic<int> MinMMap;

// Heap buffers a pool keeps for reuse, and the largest it keeps.
constexpr int kSpareHeapBuffers = 4;
constexpr int kMaxSpareHeapBuffer = 0x20000;

class MMapPool {
 public:
  MMapPool() = default;
  ~MMapPool() { unmapAll(); }
  MMapPool(const MMapPool&) = delete;
  MMapPool& operator=(const MMapPool&) = delete;

  // A buffer of |size| bytes for the device open as |fd|: nullptr for a
  // closed fd, a size of 0 or less, or a failed mapping.
  uint8_t* take(int fd, int size);
  // Gives a buffer of |size| bytes back (nullptr and sizes below 1 do
  // nothing).
  void give(uint8_t* buffer, int size);
  // Mappings pooled now.
  int count();
  // Unmaps every pooled mapping (before the fd closes) and frees the kept
  // heap buffers.
  void unmapAll();

 private:
  struct HeapBuffer {
    uint8_t* data;
    int size;
  };

  std::mutex mutex_;
  std::deque<uint8_t*> pool_;  // mapping starts, head first
  HeapBuffer spare_[kSpareHeapBuffers] = {};
  int spareCount_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_USBSERVER_MMAP_POOL_H_
