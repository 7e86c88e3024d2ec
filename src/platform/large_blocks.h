// The heap that the library's own allocators draw on. A block of kMappedFrom bytes or more is a
// mapping of its own, unmapped again when it is freed, as a phone's allocator gives large blocks
// back at once. The full-size images that a capture makes and frees on many threads would
// otherwise stay resident in the C library's arenas of those threads, and the process would hold
// far more than a capture ever uses at one time. Smaller blocks come from the C library's heap.
// Nothing here changes how the host's own allocations behave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace zephyl::platform {

inline constexpr size_t kMappedFrom = size_t{4} << 20;

// An uninitialised block of `size` bytes on an `alignment` boundary (a power of two, at most 4096);
// null when memory is exhausted. `zeroed` asks for a block that reads as zeros.
void* allocateBlock(size_t size, size_t alignment, bool zeroed = false);

// The same, reading as zeros, with every page of a mapped block made at once: for a block that its
// first user writes all over straight away, such as a network's workspace. One call fills the
// mapping, where touching it takes a page fault for every 4 KB, and threads of one process that
// fault at the same time wait for each other. Smaller blocks come from the C library as above.
void* allocatePopulatedBlock(size_t size, size_t alignment);

// Frees a block of allocateBlock or allocatePopulatedBlock; null is ignored.
void freeBlock(void* block);

struct BlockFree {
  void operator()(void* block) const { freeBlock(block); }
};

// An owned array of trivial elements on this heap.
template <typename T>
using HeapArray = std::unique_ptr<T[], BlockFree>;

// `count` elements that read as zeros; null when memory is exhausted.
template <typename T>
HeapArray<T> allocateZeroed(size_t count) {
  static_assert(std::is_trivial_v<T>);
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return HeapArray<T>(static_cast<T*>(allocateBlock(count * sizeof(T), alignof(T), true)));
}

// What a tool that asks who holds the memory is told: every block of this heap of kMappedFrom bytes
// or more, every memory manager's region and every block of kObservedFrom bytes or more that a
// manager hands out from its region. The observer runs on the thread that allocates or frees, and
// for a freed block before its pages go back. There is none unless a tool sets one.
inline constexpr size_t kObservedFrom = size_t{1} << 20;
enum class BlockKind : uint8_t { kHeap, kRegion, kRegionBlock };
using BlockObserver = void (*)(BlockKind kind, const void* block, size_t size, bool allocated);

// Null stops the reports. Set it while no other thread allocates from this heap.
void observeBlocks(BlockObserver observer);

// Tells the observer, if there is one, of a block that was made or is about to be freed.
void reportBlock(BlockKind kind, const void* block, size_t size, bool allocated);

}  // namespace zephyl::platform
