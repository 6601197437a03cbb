// How the daemon's heap gives memory back. Every task and every client
// connection runs in a thread of its own; glibc's allocator would give each
// thread that allocates at the same time as another an arena of its own (up
// to eight per core), and each arena keeps the free memory of its busiest
// moment. Blocks above the mmap threshold (URB buffers of 64 KiB and more)
// are mapped and unmapped on their own, but the threshold rises to the size
// of every such block freed, so that after the first large transfers they
// too come from the arenas and stay there. Under a long mix of USB
// transfers, web pages and settings saves the resident memory then creeps up
// and is not given back when the load goes.
//
// setHeapPolicy() at start (before the first thread): two arenas, a fixed
// mmap threshold. trimHeap() now and then: the free pages of every arena go
// back to the system.
#ifndef ZEQ_CORE_HEAP_POLICY_H_
#define ZEQ_CORE_HEAP_POLICY_H_

#include <stddef.h>

namespace zeq {

constexpr int kHeapArenas = 2;
constexpr size_t kHeapMmapThreshold = 128 * 1024;

// False when the allocator refused a setting (another allocator, a
// sanitizer's, does not take them; nothing else changes then).
bool setHeapPolicy();

// Gives the free pages of the heap back to the system.
void trimHeap();

}  // namespace zeq

#endif  // ZEQ_CORE_HEAP_POLICY_H_
