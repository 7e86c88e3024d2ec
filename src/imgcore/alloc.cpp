#include "imgcore/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imgcore/error.h"
#include "imgcore/numeric.h"
#include "platform/huge_pages.h"

namespace zvk {

// The address that malloc gave is kept just in front of the aligned block.
void* fastMalloc(size_t size) {
  constexpr uintptr_t kAlignment = 64;
  const size_t total = size + kAlignment + sizeof(void*);
  void* raw = total > size ? std::malloc(total) : nullptr;
  if (!raw) {
    char message[64];
    std::snprintf(message, sizeof message, "Failed to allocate %d buffer", static_cast<int>(total));
    ZVK_ERROR(kErrorNoMemory, message);
  }
  auto** block = reinterpret_cast<void**>(
      zephyl::alignUp(reinterpret_cast<uintptr_t>(raw) + sizeof(void*), kAlignment));
  block[-1] = raw;
  zephyl::platform::preferHugePages(block, size);
  return block;
}

void fastFree(void* block) {
  if (block) std::free(static_cast<void**>(block)[-1]);
}

}  // namespace zvk
