// Large pages for large blocks: first touching a full-size image then costs a dozen page faults
// instead of thousands.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace zephyl::platform {

// Only a hint; harmless where the kernel has no transparent huge pages.
inline void preferHugePages(void* block, size_t size) {
  constexpr uintptr_t kHugePage = 2 << 20;
  const auto address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (address + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (address + size) & ~(kHugePage - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace zephyl::platform
