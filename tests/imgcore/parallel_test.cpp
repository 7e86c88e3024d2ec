/*
 * Checks two thread pools and the thread wrappers by running real work on them. Nested loops count
 * visits to the cells of a grid while other threads do the same on the same pools. Latches prove
 * that calls overlap: a loop that fails to spread hangs the test instead of failing an
 * expectation. The platform spy makes thread starts fail on demand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "imgcore/thread.h"
#include "imgcore/zq_error.h"
#include "imgcore/zq_parallel.h"
#include "support/environment.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

using zvk::Range;
using Loop = void (*)(const Range&, zvk::LoopFunction);

constexpr Loop kLoops[] = {
    [](const Range& range, zvk::LoopFunction body) { zvk::parallel_for(range, std::move(body)); },
    [](const Range& range, zvk::LoopFunction body) { zq::parallel_for(range, std::move(body)); },
    [](const Range& range, zvk::LoopFunction body) {
      // This form hands the body a shared counter instead of a range. Each runner draws indexes
      // until one reaches end, so the counter may pass end, but no index is drawn twice.
      zq::parallel_for(range, [&](std::atomic<int>& next, int end) {
        for (int i; (i = next++) < end;) body({i, i + 1});
      });
    }};

// The counts are plain ints, so that the thread sanitizer checks the pool's ordering too.
void expectEachCellOnce(Loop loop, int rows, int cols) {
  std::vector<int> visits(rows * cols);
  // Starting at -3 catches a loop that assumes a start of 0; adding 3 gives the row.
  loop({-3, rows - 3}, [&](const Range& outer) {
    ASSERT_TRUE(outer.start >= -3 && outer.start <= outer.end && outer.end <= rows - 3);
    for (int y = outer.start + 3; y < outer.end + 3; ++y) {
      loop({0, cols}, [&](const Range& inner) {
        ASSERT_TRUE(inner.start >= 0 && inner.start <= inner.end && inner.end <= cols);
        for (int x = inner.start; x < inner.end; ++x) ++visits[y * cols + x];
      });
    }
  });
  // A skipped cell holds 0 and a repeated one 2 or more, so either lowers the number of ones.
  EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), rows * cols);
}

TEST(Pools, VisitEachIndexOnceUnderNestedAndConcurrentCalls) {
  for (const int cpus : {1, 2, 3, 8}) {
    const ScopedCpuCount count(cpus);
    ASSERT_EQ(zvk::getNumThreads(), cpus);
    // Declared after count, so the threads are joined before the CPU count is restored.
    std::vector<std::jthread> callers;
    for (const Loop loop : kLoops) {
      for (int twin = 0; twin < 2; ++twin) {
        callers.emplace_back([loop] {
          for (int rows = 0; rows < 60; ++rows) expectEachCellOnce(loop, rows, 17);
        });
      }
    }
  }
}

TEST(Pools, UseTheWorkersOnlyWhenTheHintAsksForThem) {
  std::latch allThree(3);  // opens only if three stripes run at the same time
  zvk::parallel_for(
      {0, 3}, [&](const Range&) { allThree.arrive_and_wait(); }, 2);
  // A hint below 2 does not split the range: the body gets all 100 indexes at once.
  for (const double hint : {0.0, 1.0, 1.9}) {
    zvk::parallel_for(
        {0, 100}, [](const Range& range) { EXPECT_EQ(range.size(), 100); }, hint);
  }
}

// Each latch opens only when that many calls of the body run at the same time.
TEST(Pools, RunOnTheCallerWhenTheyMustAndTogetherWhenAsked) {
  std::latch two(2), alsoTwo(2), three(3);
  zvk::parallel_for(
      {0, 2}, [&](const Range&) { two.arrive_and_wait(); }, -1);
  zq::parallel_for(
      {0, 2}, [&](const Range&) { alsoTwo.arrive_and_wait(); }, -1);
  // Here 3 is the number of calls, not of indexes; a fourth would take the latch below zero, which
  // the standard forbids.
  zq::parallel_for(
      {0, 100}, [&](std::atomic<int>&, int) { three.arrive_and_wait(); }, 3);

  const auto offCaller = [](auto run) {
    std::atomic<bool> elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    run([&](const Range&) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
    return elsewhere.load();
  };
  EXPECT_FALSE(offCaller([](zvk::LoopFunction body) { zq::parallel_for({0, 100}, body, 1); }));
  // Set only now: with two CPUs a hint of -1 stays on the caller, and the latches above would
  // never open.
  const ScopedCpuCount twoCpus(2);  // one worker, which is never asked
  EXPECT_FALSE(offCaller([](zvk::LoopFunction body) { zvk::parallel_for({0, 100}, body, -1); }));
  EXPECT_FALSE(offCaller([](zvk::LoopFunction body) { zq::parallel_for({0, 100}, body, -1); }));
}

TEST(Pools, SizeTheTileFusionPoolAsAsked) {
  const int cpus = zq::getNumberOfCPUs();
  // Large requests are cut to 2 * cpus + 1, so 8 CPUs turn 100 into 17; 0 becomes 1, and negative
  // ones take the CPU count.
  for (const auto& [asked, threads] :
       {std::pair{4, 4}, {100, 2 * cpus + 1}, {1, 1}, {0, 1}, {-1, cpus}, {-7, cpus}}) {
    zq::setNumThreads(asked);
    EXPECT_EQ(zq::getNumThreads(), threads) << asked;
  }
  EXPECT_STREQ(zq::errorStr(-209), "Sizes of input arguments do not match_layer");
  EXPECT_STREQ(zq::errorStr(-215), "Assertion failed");
  EXPECT_STREQ(zq::errorStr(0), "No Error");
}

TEST(Pools, KeepWorkingWithoutTheWorkersThatFailedToStart) {
  const ScopedCpuCount one(1);
  const LogCapture log;
  PlatformSpy spy;
  // EAGAIN is the 11 in the log line on Linux. The loop below must still cover every row with the
  // workers that did start.
  spy.failCall(Service::kThreadStart, 1, EAGAIN);
  zq::setNumThreads(100);
  EXPECT_EQ(zq::getNumThreads(), 17);
  EXPECT_TRUE(log.contains("WorkerThread 2 can't create thread: res = 11"));
  expectEachCellOnce(kLoops[1], 100, 3);
  zq::setNumThreads(1);
}

TEST(Thread, RunsItsWorkInlineWhenItCannotStart) {
  PlatformSpy spy;
  spy.failCall(Service::kThreadStart);
  for (const bool expectInline : {true, false}) {
    std::thread::id worker;
    // The temporary Thread dies with this statement and worker is read right after, so its
    // destructor has to wait for the work. The failure serves the first pass only.
    Thread().startOrRun([&] { worker = std::this_thread::get_id(); });
    EXPECT_NE(worker, std::thread::id());
    EXPECT_EQ(worker == std::this_thread::get_id(), expectInline);
  }
}

TEST(Thread, PlainHandlesStartJoinAndAcceptNull) {
  EXPECT_EQ(createThread(nullptr, nullptr), nullptr);
  EXPECT_EQ(joinThread(nullptr), 0);
  EXPECT_EQ(freeThread(nullptr), 0);
  int value = 0;
  pthread_t* handle = createThread(
      [](void* argument) -> void* {
        *static_cast<int*>(argument) = 7;
        return nullptr;
      },
      &value);
  ASSERT_NE(handle, nullptr);
  // The join orders the thread's write to value before the read below; the handle is freed
  // separately, afterwards.
  EXPECT_EQ(joinThread(handle), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(freeThread(handle), 0);

  // Installed after the successful start, so that the failure meets the next one, which returns
  // null and leaves no handle to join or free.
  PlatformSpy spy;
  spy.failCall(Service::kThreadStart, 0, EAGAIN);
  EXPECT_EQ(createThread([](void*) -> void* { return nullptr; }, nullptr), nullptr);
}

}  // namespace
}  // namespace zephyl::test
