/*
 * Allocates aligned blocks from a private mapping or the C library's heap, by size, and frees them
 * without being told which. The header written just below each block carries that choice from
 * allocate to freeBlock. Mapped blocks are also reported to the observer, if one is set.
 */
#include "platform/large_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zephyl::platform {
namespace {

// Kept just below every block: where its allocation starts, and the length of its mapping (zero
// for a block of the C library's heap).
struct BlockHeader {
  void* start;
  size_t mapped;
};

constexpr size_t kLargestAlignment = 4096;

uintptr_t alignUp(uintptr_t value, size_t alignment) {
  return (value + alignment - 1) & ~uintptr_t{alignment - 1};
}

BlockHeader* headerOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

std::atomic<BlockObserver> observer{nullptr};

void* allocate(size_t size, size_t alignment, bool zeroed, bool populated) {
  // Also turns an alignment of 0 into a valid one, and keeps the header itself aligned.
  if (alignment < alignof(BlockHeader)) alignment = alignof(BlockHeader);
  if (alignment > kLargestAlignment || (alignment & (alignment - 1)) != 0) return nullptr;
  // Room for the header plus the most that aligning can skip. With a 16-byte header and 64-byte
  // alignment, a 4194304-byte request totals 4194384 and maps 4198400 bytes in 4096-byte pages;
  // the block starts 64 bytes in.
  const size_t overhead = sizeof(BlockHeader) + alignment;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Keeps both the sum and the rounding up to a page from wrapping round.
  if (size > SIZE_MAX - overhead - page) return nullptr;

  const size_t total = size + overhead;
  void* start = nullptr;
  size_t mapped = 0;
  if (size >= kMappedFrom) {
    mapped = alignUp(total, page);
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populated ? MAP_POPULATE : 0);
    start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (start == MAP_FAILED) return nullptr;  // fresh pages read as zeros
  } else {
    start = zeroed ? std::calloc(total, 1) : std::malloc(total);
    if (start == nullptr) return nullptr;
  }
  void* block = reinterpret_cast<void*>(  // NOLINT(*-no-int-to-ptr)
      alignUp(reinterpret_cast<uintptr_t>(start) + sizeof(BlockHeader), alignment));
  const BlockHeader header{start, mapped};
  std::memcpy(headerOf(block), &header, sizeof header);
  if (mapped != 0) reportBlock(BlockKind::kHeap, block, size, true);
  return block;
}

}  // namespace

void* allocateBlock(size_t size, size_t alignment, bool zeroed) {
  return allocate(size, alignment, zeroed, false);
}

void* allocatePopulatedBlock(size_t size, size_t alignment) {
  return allocate(size, alignment, true, true);
}

void freeBlock(void* block) {
  if (block == nullptr) return;
  BlockHeader header;
  std::memcpy(&header, headerOf(block), sizeof header);
  if (header.mapped != 0) {
    const auto* end = static_cast<const uint8_t*>(header.start) + header.mapped;
    // This size runs to the end of the mapping, so it is larger than the one reported at
    // allocation; match the two reports by address.
    reportBlock(BlockKind::kHeap, block, end - static_cast<const uint8_t*>(block), false);
    munmap(header.start, header.mapped);
  } else {
    std::free(header.start);
  }
}

void observeBlocks(BlockObserver next) { observer.store(next); }

void reportBlock(BlockKind kind, const void* block, size_t size, bool allocated) {
  if (const BlockObserver observing = observer.load(std::memory_order_relaxed)) {
    observing(kind, block, size, allocated);
  }
}

}  // namespace zephyl::platform
