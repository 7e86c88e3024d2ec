// A camera service keeps the library loaded for days: captures on one instance, and instances
// opened and closed in turn, must not make it grow in memory, threads or descriptors.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(192, 160);  // large enough for the tile fusion to merge
const Camera kCamera{.gain = 4};
constexpr int kCaptures = 30;
constexpr int kWarmUp = 10;  // caches, pools and the kernel cache fill during the first ones
// A leaked instance, image or pool shows well above these; allocator noise stays below.
constexpr int64_t kResidentSlackKiB = 16 << 10;
constexpr int64_t kHeapSlackBytes = 4 << 20;
// A sanitizer's allocator keeps freed blocks in quarantine and counts nothing where the C library
// would, so there the memory figures say nothing; its leak checker stands in for them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

struct Usage {
  int64_t residentKiB = 0;
  int64_t heapBytes = 0;  // in use, as the allocator counts it
  int threads = 0;
  int descriptors = 0;
};

int64_t statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return -1;
}

Usage usage() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  const struct mallinfo2 heap = mallinfo2();
  return {statusField("VmRSS"), static_cast<int64_t>(heap.uordblks + heap.hblkhd),
          static_cast<int>(statusField("Threads")),
          static_cast<int>(std::distance(begin(fds), end(fds)))};
}

class Repeat : public testing::Test {
 protected:
  void SetUp() override {
    if (!hasOpenCl()) GTEST_SKIP();
    burst_ = shootBurst(Scene(kSize), kCamera, {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .shake = 3});
    for (const Frame& f : burst_) raws_.push_back(rawInfoOf(kCamera, f.shot.ev));
  }

  // One capture from fresh copies of the frames, as a camera hands over new buffers each time.
  void capture(Library& library) {
    std::vector<cv::Mat> planes;
    const int count = static_cast<int>(burst_.size());
    for (int i = 0; i < count; ++i) {
      Frame frame = burst_[i];
      frame.raw = frame.raw.clone();
      planes.push_back(frame.raw);
      const InputInfo input = inputInfoOf(frame, i, count);
      ASSERT_EQ(QEN_ZEPHYL_AddOneInputInfo(library.handle, &raws_[i], &input), 0);
    }
    OutputImage output(kSize);
    const CameraInfo camera = {nullptr};
    int32_t rect[4];
    ASSERT_EQ(QEN_ZEPHYL_Process(library.handle, nullptr, &camera, output.record(), nullptr, 0,
                                 rect, nullptr, nullptr, 0, 0, -1),
              0);
  }

  // After the warm-up the usage may move by noise only.
  static void expectSteady(const Usage& warm, const Usage& last) {
    std::printf("resident %+lld KiB, heap %+lld B, threads %d -> %d, descriptors %d -> %d\n",
                static_cast<long long>(last.residentKiB - warm.residentKiB),
                static_cast<long long>(last.heapBytes - warm.heapBytes), warm.threads, last.threads,
                warm.descriptors, last.descriptors);
    if (kMemoryIsMeasured) {
      EXPECT_LE(last.residentKiB - warm.residentKiB, kResidentSlackKiB);
      EXPECT_LE(last.heapBytes - warm.heapBytes, kHeapSlackBytes);
    }
    EXPECT_LE(last.threads, warm.threads);
    EXPECT_LE(last.descriptors, warm.descriptors);
  }

  std::vector<Frame> burst_;
  std::vector<RawInfo> raws_;
};

// glibc raises its threshold for mapping large blocks each time one is freed, up to 32 MiB; from
// then on, image buffers freed by the pools' threads stay behind in the threads' arenas, and the
// resident size climbs by hundreds of megabytes while nothing is held (a phone's allocator keeps
// no such arenas). Fixing the threshold at its first value lets these tests see what the library
// itself keeps.
[[gnu::constructor]] void fixMappingThreshold() { mallopt(M_MMAP_THRESHOLD, 128 << 10); }

TEST_F(Repeat, CapturesOnOneInstanceDoNotGrow) {
  Library library(kSize);
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
  Usage warm;
  for (int i = 0; i < kCaptures; ++i) {
    ASSERT_NO_FATAL_FAILURE(capture(library));
    if (i + 1 == kWarmUp) warm = usage();
  }
  expectSteady(warm, usage());
}

TEST_F(Repeat, InstancesInTurnDoNotGrow) {
  Usage warm;
  for (int i = 0; i < kCaptures; ++i) {
    {
      Library library(kSize);
      ASSERT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
      ASSERT_NO_FATAL_FAILURE(capture(library));
    }
    if (i + 1 == kWarmUp) warm = usage();
  }
  expectSteady(warm, usage());
}

}  // namespace
}  // namespace zephyl::test
