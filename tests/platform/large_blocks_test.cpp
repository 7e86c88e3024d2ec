#include "platform/large_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zephyl::platform {
namespace {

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

TEST(LargeBlocks, RefusesWhatCannotBeHad) {
  EXPECT_EQ(allocateBlock(SIZE_MAX - 16, 64), nullptr);
  EXPECT_EQ(allocateBlock(64, 48), nullptr);    // not a power of two
  EXPECT_EQ(allocateBlock(64, 8192), nullptr);  // beyond a page
  EXPECT_EQ(allocateZeroed<uint32_t>(SIZE_MAX / 2), nullptr);
}

}  // namespace
}  // namespace zephyl::platform
