/*
 * Hands out blocks aligned to 64 bytes from the platform layer, and raises kErrorNoMemory when
 * none is to be had.
 */
#include "imgcore/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imgcore/error.h"
#include "imgcore/numeric.h"
#include "platform/huge_pages.h"
#include "platform/large_blocks.h"

namespace zvk {

void* fastMalloc(size_t size) {
  constexpr size_t kAlignment = 64;
  void* block = zephyl::platform::allocateBlock(size, kAlignment);
  if (!block) {
    // Needs no further allocation: with a 20-digit size the text takes 47 bytes.
    char message[64];
    std::snprintf(message, sizeof message, "Failed to allocate %zu buffer", size);
    ZVK_ERROR(kErrorNoMemory, message);
  }
  zephyl::platform::preferHugePages(block, size);
  return block;
}

void fastFree(void* block) { zephyl::platform::freeBlock(block); }

}  // namespace zvk
