#include "platform/base_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/call_observer.h"
#include "platform/huge_pages.h"
#include "platform/large_blocks.h"

namespace zephyl::platform {
namespace {

constexpr size_t kAlignment = 64;
// Whole large pages of a gap that a release leaves are given back to the system, so that a region
// that is sized for the largest capture holds only what is in use. Releasing whole large pages
// keeps the rest of the region in large pages.
constexpr uintptr_t kReleasedUnit = 2 << 20;

// First fit over the gaps between the live blocks. The books are kept outside the region, so a
// block's overrun cannot corrupt them and freed neighbours need no merging.
class RegionManager {
 public:
  RegionManager(uint8_t* begin, size_t size) : begin_(begin), end_(begin + size) {
    reportBlock(BlockKind::kRegion, begin_, size, true);
  }
  ~RegionManager() { reportBlock(BlockKind::kRegion, begin_, end_ - begin_, false); }
  RegionManager(const RegionManager&) = delete;
  RegionManager& operator=(const RegionManager&) = delete;

  void* allocate(size_t size) {
    size = (std::max<size_t>(size, 1) + kAlignment - 1) & ~(kAlignment - 1);
    std::lock_guard lock(mutex_);
    uint8_t* gap = begin_;
    for (const auto& [block, blockSize] : blocks_) {
      if (static_cast<size_t>(block - gap) >= size) break;
      gap = block + blockSize;
    }
    if (gap > end_ || static_cast<size_t>(end_ - gap) < size) return nullptr;
    try {
      blocks_.emplace(gap, size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (size >= kObservedFrom) reportBlock(BlockKind::kRegionBlock, gap, size, true);
    return gap;
  }

  void release(void* block) {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(static_cast<uint8_t*>(block));
    if (found == blocks_.end()) return;
    if (found->second >= kObservedFrom) {
      reportBlock(BlockKind::kRegionBlock, found->first, found->second, false);
    }
    const auto next = blocks_.erase(found);
    uint8_t* gapEnd = next == blocks_.end() ? end_ : next->first;
    uint8_t* gapBegin = next == blocks_.begin() ? begin_ : [&] {
      const auto previous = std::prev(next);
      return previous->first + previous->second;
    }();
    releasePages(gapBegin, gapEnd);
  }

 private:
  // The pages read as zeros when next touched; the blocks are uninitialised, so nothing notices.
  static void releasePages(uint8_t* gapBegin, uint8_t* gapEnd) {
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(gapBegin) + kReleasedUnit - 1) & ~(kReleasedUnit - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(gapEnd) & ~(kReleasedUnit - 1);
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }

  uint8_t* const begin_;
  uint8_t* const end_;
  std::mutex mutex_;
  std::map<uint8_t*, size_t> blocks_;
};

void* allocateFromHeap(size_t size) {
  void* block = allocateBlock(std::max<size_t>(size, 1), kAlignment);
  if (block) preferHugePages(block, size);
  return block;
}

}  // namespace

}  // namespace zephyl::platform

using namespace zephyl::platform;

void* MMemMgrCreate(void* region, int64_t size) {
  if (!region || size <= 0) return nullptr;
  auto space = static_cast<size_t>(size);
  if (!std::align(kAlignment, kAlignment, region, space)) return nullptr;
  return new (std::nothrow) RegionManager(static_cast<uint8_t*>(region), space);
}

void MMemMgrDestroy(void* manager) { delete static_cast<RegionManager*>(manager); }

void* MMemAlloc(void* manager, int64_t size) {
  if (size < 0 || announceCall(Service::kMemAlloc, {size}) != 0) return nullptr;
  return manager ? static_cast<RegionManager*>(manager)->allocate(size) : allocateFromHeap(size);
}

void MMemFree(void* manager, void* block) {
  if (!block) return;
  announceCall(Service::kMemFree);
  if (manager) {
    static_cast<RegionManager*>(manager)->release(block);
  } else {
    freeBlock(block);
  }
}

void MMemSet(void* destination, uint8_t value, int64_t size) {
  if (size > 0) std::memset(destination, value, size);
}

void MMemCpy(void* destination, const void* source, int64_t size) {
  if (size > 0) std::memmove(destination, source, size);
}
