#include "core/heap_policy.h"

#include <malloc.h>

namespace zeq {

bool setHeapPolicy() {
  // A fixed threshold also stops its rise with every large block freed.
  bool arenas = mallopt(M_ARENA_MAX, kHeapArenas) == 1;
  bool threshold = mallopt(M_MMAP_THRESHOLD, int(kHeapMmapThreshold)) == 1;
  return arenas && threshold;
}

void trimHeap() { malloc_trim(0); }

}  // namespace zeq
