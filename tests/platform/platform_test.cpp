#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "platform/base_memory.h"
#include "platform/dsp_clock.h"
#include "platform/fastrpc.h"
#include "platform/system_properties.h"
#include "platform/system_root.h"
#include "support/environment.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

TEST(Log, ReachesTheSinkOrStandardErrorFromErrorUp) {
  {
    const LogCapture log;
    __android_log_print(ANDROID_LOG_DEBUG, "tag", "%d frames", 8);
    EXPECT_THAT(log.lines(), testing::ElementsAre("tag: 8 frames"));
  }
  // The capture above ended with its block, so these lines go to standard error. The warning is
  // dropped, and the error that already ends in a newline gets no second one.
  testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_WARN, "tag", "quiet");
  __android_log_print(ANDROID_LOG_ERROR, "tag", "loud\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/tag: loud\n");
}

TEST(Properties, ComeFromTheEnvironmentCutToTheLongestValue) {
  EXPECT_EQ(platform::propertyVariable("vendor.a_12b"), "VENDOR_A_12B");
  EXPECT_EQ(platform::systemProperty("vendor.a_12b"), "");
  // 200 characters exceed the limit; the value is cut to PROP_VALUE_MAX - 1, which leaves room for
  // a terminating zero.
  const ScopedProperty property("vendor.a_12b", std::string(200, 'x'));
  EXPECT_EQ(platform::systemProperty("vendor.a_12b"), std::string(PROP_VALUE_MAX - 1, 'x'));
}

TEST(SystemRoot, CountsThePossibleProcessors) {
  const ScopedCpuCount restore(8);
  // Ranges include both ends: "0,2-3" is one processor plus two. An empty line still counts as one
  // processor.
  const std::pair<const char*, int> cases[] = {{"0-7\n", 8}, {"0,2-3", 3}, {"0\n", 1}, {"", 1}};
  for (const auto& [line, count] : cases) {
    writeSystemFile("/sys/devices/system/cpu/possible", line);
    EXPECT_EQ(platform::readPossibleCpuCount(), count) << line;
  }
}

TEST(MemoryManager, HandsThreadsDisjointBlocksInsideItsRegionAndGetsThemAllBack) {
  std::vector<uint8_t> region(1 << 18);
  // Starting one byte in makes the region's base unaligned, so the 64-byte check below tests the
  // manager and not the luck of the vector's address.
  void* manager = MMemMgrCreate(region.data() + 1, std::ssize(region) - 1);
  const auto churn = [&](uint8_t id) {
    std::mt19937 random(id);
    ManagedArray<uint8_t> blocks[8];
    for (int round = 0; round < 500; ++round) {
      ManagedArray<uint8_t>& block = blocks[random() % 8];
      // The block still has to hold this thread's id in every byte before it is replaced. A
      // default or failed block has size 0 and passes with a count of 0.
      ASSERT_EQ(std::count(block.data(), block.data() + block.size(), id), std::ssize(block));
      // The new block is allocated before the assignment releases the old one. Three threads with
      // eight blocks of up to 19999 bytes can ask for more than the 262143 bytes there are, so a
      // refusal is normal.
      block = ManagedArray<uint8_t>(manager, random() % 20000);
      if (!block) continue;
      ASSERT_GT(block.data(), region.data());
      ASSERT_LE(block.data() + block.size(), region.data() + region.size());
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block.data()) % 64, 0u);
      MMemSet(block.data(), id, std::ssize(block));
    }
  };
  { const std::jthread a(churn, 1), b(churn, 2), c(churn, 3); }
  EXPECT_EQ(MMemAlloc(manager, std::ssize(region)), nullptr);
  // The threads have joined and their blocks are released, so a request for nearly the whole
  // region succeeds only if the free pieces have merged again. The 128 bytes leave room for
  // alignment and bookkeeping.
  EXPECT_NE(MMemAlloc(manager, std::ssize(region) - 128), nullptr);
  EXPECT_EQ(MMemAlloc(manager, -1), nullptr);  // a negative size is refused, not wrapped
  EXPECT_EQ(MMemAlloc(nullptr, -1), nullptr);
  MMemMgrDestroy(manager);
}

// A freed block's whole large pages go back to the system; its neighbours keep every byte.
TEST(MemoryManager, GivesBackTheLargePagesOfAFreedBlockAndKeepsItsNeighbours) {
  constexpr size_t kMiB = 1 << 20, kSize = 16 * kMiB;
  void* region = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  void* manager = MMemMgrCreate(region, kSize);
  auto* before = static_cast<uint8_t*>(MMemAlloc(manager, 3 * kMiB));
  auto* freed = static_cast<uint8_t*>(MMemAlloc(manager, 6 * kMiB));
  auto* after = static_cast<uint8_t*>(MMemAlloc(manager, 3 * kMiB));
  MMemSet(before, 1, 3 * kMiB);
  MMemSet(freed, 2, 6 * kMiB);
  MMemSet(after, 3, 3 * kMiB);
  MMemFree(manager, freed);

  EXPECT_EQ(std::count(before, before + 3 * kMiB, 1), std::ptrdiff_t{3 * kMiB});
  EXPECT_EQ(std::count(after, after + 3 * kMiB, 3), std::ptrdiff_t{3 * kMiB});
  // Rounds up to the next multiple of 2 MiB; an address of 3 MiB gives 4 MiB.
  const auto largePage = [](const uint8_t* p) {
    return (reinterpret_cast<uintptr_t>(p) + 2 * kMiB - 1) & ~(2 * kMiB - 1);
  };
  // Rounding up skips less than 2 MiB of the 6 MiB block, so the 2 MiB examined from here lie
  // wholly inside it.
  const uintptr_t released = largePage(freed);
  std::vector<unsigned char> resident(2 * kMiB / getpagesize());
  ASSERT_EQ(mincore(reinterpret_cast<void*>(released), 2 * kMiB, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }),
            0);

  // The same space must come back and be writable again after its pages were released.
  auto* again = static_cast<uint8_t*>(MMemAlloc(manager, 6 * kMiB));
  ASSERT_EQ(again, freed);
  MMemSet(again, 4, 6 * kMiB);
  EXPECT_EQ(std::count(again, again + 6 * kMiB, 4), std::ptrdiff_t{6 * kMiB});
  MMemMgrDestroy(manager);
  munmap(region, kSize);
}

// What the face-mask module relies on: refusals of unusable regions and negative sizes, a block for
// a zero size, 64-byte aligned heap blocks of the whole size, and fills and copies down to one
// byte.
TEST(BaseMemory, RefusalsZeroSizesAlignmentAndSingleBytes) {
  std::vector<uint8_t> region(4096);
  EXPECT_EQ(MMemMgrCreate(nullptr, 4096), nullptr);
  EXPECT_EQ(MMemMgrCreate(region.data(), 0), nullptr);
  EXPECT_EQ(MMemMgrCreate(region.data(), -64), nullptr);
  EXPECT_EQ(MMemAlloc(nullptr, -1), nullptr);
  void* empty = MMemAlloc(nullptr, 0);
  EXPECT_NE(empty, nullptr);
  MMemFree(nullptr, empty);
  // A manager's zero-size blocks are blocks of their own, and a pointer it never handed out is
  // no block of its: freeing it leaves the others in place.
  void* manager = MMemMgrCreate(region.data(), std::ssize(region));
  ASSERT_NE(manager, nullptr);
  void* first = MMemAlloc(manager, 0);
  void* second = MMemAlloc(manager, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  MMemFree(manager, static_cast<uint8_t*>(first) + 1);
  // Had the stray free released the first block, this request could have been given its address.
  EXPECT_NE(MMemAlloc(manager, 0), first);
  MMemMgrDestroy(manager);
  auto* block = static_cast<uint8_t*>(MMemAlloc(nullptr, 100));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  MMemSet(block, 3, 100);  // the whole size is the caller's
  EXPECT_EQ(std::count(block, block + 100, 3), 100);
  uint8_t a[2] = {1, 2}, b[2] = {7, 8};
  MMemSet(a, 9, 1);
  // Sizes of zero and below write nothing, so a ends as 9, 2 and b as 9, 8.
  MMemSet(a, 5, 0);
  MMemSet(a, 5, -3);
  MMemCpy(b, a, 1);
  MMemCpy(b + 1, a, 0);
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(b[1], 8);
  MMemFree(nullptr, block);
  MMemFree(nullptr, nullptr);
}

TEST(SharedBuffers, AreTheMemoryBehindTheirDescriptor) {
  SharedBuffer buffer = allocateSharedBuffer(5000);
  ASSERT_TRUE(buffer);
  buffer[4999] = 42;
  uint8_t seen = 0;
  // Reading the last byte through the descriptor shows that it refers to the same memory as the
  // pointer.
  EXPECT_EQ(pread(rpcmem_to_fd(buffer.get()), &seen, 1, 4999), 1);
  EXPECT_EQ(seen, 42);

  // The address is kept only as a key for the lookup after the release; it is not dereferenced.
  void* address = buffer.get();
  buffer.reset();
  EXPECT_EQ(rpcmem_to_fd(address), -1);
}

TEST(CallObserver, SeesCallsAndFailsTheChosenOne) {
  PlatformSpy spy;
  // Lets one call through and makes the next return 77. The record shows four arguments for a call
  // that passes three, the last being 0.
  spy.failCall(Service::kDspClock, 1, 77);
  EXPECT_EQ(DD2C6291EF8B4ED78BB1D77302359C8E(6, 10000, 1), 0u);
  EXPECT_EQ(DD2C6291EF8B4ED78BB1D77302359C8E(6, 10000, 1), 77u);
  EXPECT_THAT(spy.calls(Service::kDspClock).at(0).arguments, testing::ElementsAre(6, 10000, 1, 0));

  spy.failCall(Service::kSharedAlloc);
  spy.failCall(Service::kMemAlloc);
  EXPECT_FALSE(allocateSharedBuffer(16));
  EXPECT_EQ(MMemAlloc(nullptr, 16), nullptr);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

}  // namespace
}  // namespace zephyl::test
