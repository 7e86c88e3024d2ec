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

// Frees a block of allocateBlock; null is ignored.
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

}  // namespace zephyl::platform
