#include "platform/large_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zephyl::platform {
namespace {

uintptr_t alignUp(uintptr_t value, size_t alignment) {
  return (value + alignment - 1) & ~uintptr_t{alignment - 1};
}

// True while the page that holds `address` is mapped.
bool isMapped(const void* address) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  return mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

TEST(LargeBlocks, AlignsBlocksOfEverySizeAndZeroesWhenAsked) {
  struct Case {
    size_t size;
    size_t alignment;
  };
  for (const Case c : {Case{0, 16}, Case{100, 64}, Case{kMappedFrom - 1, 64}, Case{kMappedFrom, 16},
                       Case{kMappedFrom + 12345, 4096}}) {
    SCOPED_TRACE(c.size);
    auto* block = static_cast<uint8_t*>(allocateBlock(c.size, c.alignment, true));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0U);
    for (size_t i = 0; i < c.size; i += 4093) EXPECT_EQ(block[i], 0) << i;
    if (c.size > 0) {
      std::memset(block, 0xA5, c.size);  // the whole block is writable
      EXPECT_EQ(block[c.size - 1], 0xA5);
    }
    freeBlock(block);
  }
  freeBlock(nullptr);
}

TEST(LargeBlocks, GivesALargeBlockBackWhenFreed) {
  void* large = allocateBlock(kMappedFrom, 64);
  ASSERT_NE(large, nullptr);
  std::memset(large, 1, kMappedFrom);
  EXPECT_TRUE(isMapped(static_cast<uint8_t*>(large) + kMappedFrom / 2));
  freeBlock(large);
  EXPECT_FALSE(isMapped(static_cast<uint8_t*>(large) + kMappedFrom / 2));
}

// Resident pages of [first, first + bytes), a whole number of pages.
ptrdiff_t residentPages(const void* first, size_t bytes) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(bytes / page);
  if (mincore(const_cast<void*>(first), bytes, resident.data()) != 0) return -1;
  return std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
}

// Whether this system fills a mapping that asks for it; an emulator of another processor may not.
bool populatesMappings() {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool filled = residentPages(probe, 4 * page) == 4;
  munmap(probe, 4 * page);
  return filled;
}

// A populated block's pages are all resident before anything touches them, and read as zeros;
// a small one comes from the C library's heap, zeroed too, even where the heap gives back memory
// that an earlier block of the same size left dirty.
TEST(LargeBlocks, PopulatesABlockAtOnce) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* block = static_cast<uint8_t*>(allocatePopulatedBlock(kMappedFrom + page, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0U);
  auto* first = reinterpret_cast<uint8_t*>(alignUp(reinterpret_cast<uintptr_t>(block), page));
  if (populatesMappings()) {
    EXPECT_EQ(residentPages(first, kMappedFrom), static_cast<ptrdiff_t>(kMappedFrom / page));
  }
  for (size_t i = 0; i < kMappedFrom + page; i += 4093) ASSERT_EQ(block[i], 0) << i;
  freeBlock(block);
  EXPECT_FALSE(isMapped(first));

  auto* dirty = static_cast<uint8_t*>(allocateBlock(1000, 16));
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xa5, 1000);
  freeBlock(dirty);
  auto* small = static_cast<uint8_t*>(allocatePopulatedBlock(1000, 16));
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(std::all_of(small, small + 1000, [](uint8_t b) { return b == 0; }));
  freeBlock(small);
}

TEST(LargeBlocks, RefusesWhatCannotBeHad) {
  EXPECT_EQ(allocateBlock(SIZE_MAX - 16, 64), nullptr);
  EXPECT_EQ(allocateBlock(64, 48), nullptr);    // not a power of two
  EXPECT_EQ(allocateBlock(64, 8192), nullptr);  // beyond a page
  EXPECT_EQ(allocateZeroed<uint32_t>(SIZE_MAX / 2), nullptr);
}

}  // namespace
}  // namespace zephyl::platform
