// The image core's aligned heap. Running out of it is fatal.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace zvk {

// An uninitialised block on a 64-byte boundary; never null.
[[gnu::malloc, gnu::returns_nonnull]] void* fastMalloc(size_t size);
void fastFree(void* block);

struct FastFree {
  void operator()(void* block) const { fastFree(block); }
};

// Scratch memory that, unlike a std::vector, is not cleared first.
template <typename T>
using Buffer = std::unique_ptr<T[], FastFree>;

template <typename T>
Buffer<T> allocateBuffer(size_t count) {
  static_assert(std::is_trivially_destructible_v<T>);
  return Buffer<T>(static_cast<T*>(fastMalloc(count * sizeof(T))));
}

}  // namespace zvk
