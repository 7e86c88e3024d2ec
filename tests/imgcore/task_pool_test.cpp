#include "imgcore/task_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>

#include "platform/system_root.h"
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

TEST(TaskPool, ForgetsEachIdOnceWaitedFor) {
  // More cycles than the ring of finished ids holds: a collected id must leave the ring.
  const OwnedTaskPool pool(TaskPool_Create(nullptr, 2));
  int runs = 0;
  for (int cycle = 0; cycle < 3 * kTaskRingSize; ++cycle) {
    const int id = TaskPool_Submit(pool.get(), increment, &runs);
    ASSERT_EQ(id, cycle);
    ASSERT_EQ(TaskPool_Wait(pool.get(), id), 0);
  }
  EXPECT_EQ(runs, 3 * kTaskRingSize);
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

// Switches start as "0\n" or "1\n", so a rewritten one loses its newline.
TEST(WorkerPool, WritesOnlyTheSwitchesItMustAndKeepsACallersPool) {
  const auto path = [](int cpu) {
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online";
  };
  const auto states = [&] {
    std::string all;
    for (int cpu = 0; cpu < 8; ++cpu) all += readSystemFile(path(cpu)) + ",";
    return all;
  };
  struct Case {
    const char* online;  // the processors' list
    int offlineFrom;     // the first offline switch
    bool withoutFirst;   // no switch for processor 0
    const char *created, *destroyed;
  };
  const Case cases[] = {
      {"0-7", 8, false, "1\n,1\n,1\n,1\n,1\n,1\n,1\n,1\n,", "1\n,1\n,1\n,1\n,1\n,1\n,1\n,1\n,"},
      {"0-5", 6, false, "1\n,1\n,1\n,1\n,1\n,1\n,1,1,", "1,1,1,1,1,1,0,0,"},
      {"1-3", 4, true, ",1\n,1\n,1\n,0\n,0\n,0\n,0\n,", ",1\n,1\n,1\n,0\n,0\n,0\n,0\n,"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.online);
    for (int cpu = 0; cpu < 8; ++cpu)
      writeSystemFile(path(cpu), cpu < c.offlineFrom ? "1\n" : "0\n");
    if (c.withoutFirst) std::filesystem::remove(platform::systemPath(path(0)));
    writeSystemFile("/sys/devices/system/cpu/online", c.online);
    const OwnedTaskPool own(TaskPool_Create(nullptr, 2));
    WorkerPool* workers = WorkerPool_Create(own.get());
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(workers->threadCount, 2);
    EXPECT_EQ(states(), c.created);
    EXPECT_EQ(WorkerPool_Destroy(own.get(), workers), 0);
    EXPECT_EQ(states(), c.destroyed);
    int runs = 0;  // the caller's pool still works
    EXPECT_EQ(TaskPool_Wait(own.get(), TaskPool_Submit(own.get(), increment, &runs)), 0);
    EXPECT_EQ(runs, 1);
  }

  // A switch that reads as offline but refuses every write ends forcing and restoring there; a
  // second restore writes nothing.
  for (int cpu = 0; cpu < 8; ++cpu) writeSystemFile(path(cpu), cpu < 4 ? "1\n" : "0\n");
  const std::filesystem::path refusing = platform::systemPath(path(5));
  std::filesystem::remove(refusing);
  std::filesystem::create_symlink("/dev/full", refusing);
  writeSystemFile("/sys/devices/system/cpu/online", "0-3");
  const auto all = [&] {
    std::string states;
    for (int cpu = 0; cpu < 8; ++cpu) states += (cpu == 5 ? "-" : readSystemFile(path(cpu))) + ",";
    return states;
  };
  const OwnedTaskPool own(TaskPool_Create(nullptr, 1));
  TaskPool_ForceCpusOnline(own.get());
  EXPECT_EQ(all(), "1\n,1\n,1\n,1\n,1,-,0\n,0\n,");
  TaskPool_RestoreCpus(own.get());
  EXPECT_EQ(all(), "1,1,1,1,0,-,0\n,0\n,");
  writeSystemFile(path(0), "1\n");
  TaskPool_RestoreCpus(own.get());
  EXPECT_EQ(all(), "1\n,1,1,1,0,-,0\n,0\n,");
  std::filesystem::remove(refusing);

  writeSystemFile("/sys/devices/system/cpu/online", "");
  EXPECT_EQ(WorkerPool_Destroy(nullptr, nullptr), -1);
  EXPECT_EQ(TaskPool_Destroy(nullptr), -1);
  EXPECT_EQ(TaskPool_Submit(nullptr, increment, nullptr), -1);
  EXPECT_EQ(TaskPool_Wait(nullptr, 0), -1);
}

}  // namespace
}  // namespace zephyl::test
