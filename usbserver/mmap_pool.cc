#include "usbserver/mmap_pool.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "usbserver/usbfs_port.h"

namespace zeq {

std::atomic<int> MinMMap{2048};

namespace {

constexpr int kHeaderBytes = 8;  // {mapped length, use count} before a pooled buffer

bool fromHeap(int size) {
  const int threshold = MinMMap;
  return threshold == 0 || size < threshold;
}

}  // namespace

uint8_t* MMapPool::take(int fd, int size) {
  if (fd < 0 || size <= 0) return nullptr;
  if (fromHeap(size)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = spareCount_ - 1; i >= 0; i--) {
        if (spare_[i].size != size) continue;
        uint8_t* kept = spare_[i].data;
        spare_[i] = spare_[--spareCount_];
        return kept;
      }
    }
    return static_cast<uint8_t*>(malloc(size_t(size)));
  }
  uint32_t wanted = uint32_t(size) + kHeaderBytes;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = pool_.begin(); it != pool_.end(); ++it) {
    uint32_t header[2];
    memcpy(header, *it, sizeof header);
    if (header[0] != wanted) continue;
    uint8_t* base = *it;
    pool_.erase(it);
    header[1]++;
    memcpy(base, header, sizeof header);
    return base + kHeaderBytes;
  }
  void* mapped = usbfs().map(fd, wanted);
  if (mapped == MAP_FAILED) return nullptr;
  uint32_t header[2] = {wanted, 1};
  memcpy(mapped, header, sizeof header);
  return static_cast<uint8_t*>(mapped) + kHeaderBytes;
}

void MMapPool::give(uint8_t* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  if (fromHeap(size)) {
    if (size <= kMaxSpareHeapBuffer) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (spareCount_ == kSpareHeapBuffers) {
        // The oldest makes room: the newest sizes are the ones in use.
        free(spare_[0].data);
        for (int i = 1; i < spareCount_; i++) spare_[i - 1] = spare_[i];
        spareCount_--;
      }
      spare_[spareCount_++] = {buffer, size};
      return;
    }
    free(buffer);
    return;
  }
  uint8_t* base = buffer - kHeaderBytes;
  uint32_t length;
  memcpy(&length, base, sizeof length);
  std::lock_guard<std::mutex> lock(mutex_);
  if (length != uint32_t(size) + kHeaderBytes || pool_.size() > size_t(kMaxPooledMappings)) {
    usbfs().unmap(base, length);
    return;
  }
  pool_.push_front(base);
  if (pool_.size() == size_t(kMaxPooledMappings)) {
    usbfs().unmap(base, length);
    pool_.pop_front();
  }
}

int MMapPool::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(pool_.size());
}

void MMapPool::unmapAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint8_t* base : pool_) {
    uint32_t length;
    memcpy(&length, base, sizeof length);
    usbfs().unmap(base, length);
  }
  pool_.clear();
  for (int i = 0; i < spareCount_; i++) free(spare_[i].data);
  spareCount_ = 0;
}

}  // namespace zeq
