#include "imgcore/task_pool.h"

#include <gtest/gtest.h>

#include <latch>

#include "support/environment.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

void increment(void* counter) { ++*static_cast<int*>(counter); }

TEST(TaskPool, QueuesThirtyTwoTasksAndNeverHangsOnALostId) {
  const OwnedTaskPool pool(TaskPool_Create(nullptr, 1));
  struct Gate {
    std::latch entered{1}, open{1};
  } gate;
  const TaskRoutine block = [](void* argument) {
    static_cast<Gate*>(argument)->entered.count_down();
    static_cast<Gate*>(argument)->open.wait();
  };
  ASSERT_EQ(TaskPool_Submit(pool.get(), block, &gate), 0);
  gate.entered.wait();
  int runs = 0;
  for (int id = 1; id <= 32; ++id) EXPECT_EQ(TaskPool_Submit(pool.get(), increment, &runs), id);
  EXPECT_EQ(TaskPool_Submit(pool.get(), increment, &runs), -4);

  gate.open.count_down();
  EXPECT_EQ(TaskPool_Wait(pool.get(), 32), -1);  // the 33rd to finish finds the ring full
  EXPECT_EQ(runs, 32);
  for (int id = 31; id >= 0; --id) EXPECT_EQ(TaskPool_Wait(pool.get(), id), 0);
}

TEST(TaskPool, IsSizedByTheProcessorsAndLeavesNoThreadAfterAFailedStart) {
  for (const auto& [asked, given] : {std::pair{0, 8}, {3, 3}, {100, 8}, {-1, 8}}) {
    EXPECT_EQ(TaskPool_GetThreadCount(OwnedTaskPool(TaskPool_Create(nullptr, asked)).get()), given);
  }
  PlatformSpy spy;
  spy.failCall(Service::kThreadStart, 2);
  // The sanitizers report the two workers, or their pool, if they are left behind.
  EXPECT_EQ(TaskPool_Create(nullptr, 4), nullptr);
}

TEST(WorkerPool, KeepsOfflineProcessorsOnlineWhileItLives) {
  const auto path = [](int cpu) {
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online";
  };
  const auto states = [&] {
    std::string all;
    for (int cpu = 0; cpu < 8; ++cpu) all += readSystemFile(path(cpu));
    return all;
  };
  for (int cpu = 0; cpu < 8; ++cpu) writeSystemFile(path(cpu), cpu < 4 ? "1" : "0");
  writeSystemFile("/sys/devices/system/cpu/online", "0-3");

  WorkerPool* workers = WorkerPool_Create(nullptr);
  EXPECT_EQ(workers->threadCount, 4);
  EXPECT_EQ(states(), "11111111");
  EXPECT_EQ(WorkerPool_Destroy(nullptr, workers), 0);
  EXPECT_EQ(states(), "11110000");
  writeSystemFile("/sys/devices/system/cpu/online", "");
}

}  // namespace
}  // namespace zephyl::test
