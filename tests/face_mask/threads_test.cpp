// The module's worker threads: every job of a batch runs once, batch after batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "face_mask/worker_threads.h"
#include "support/platform_spy.h"

namespace zephyl {
namespace {

void bump(void* argument) { static_cast<std::atomic<int>*>(argument)->fetch_add(1); }

TEST(WorkerThreads, EveryJobRunsOnceInEveryBatch) {
  test::PlatformSpy spy;
  QvslThreadPool* pool = nullptr;
  ASSERT_EQ(Threads_Init(nullptr, &pool), 0);
  EXPECT_EQ(pool->thr_count, 4);
  for (const int count : {0, 3, 4, 9, 40}) {
    for (int batch = 0; batch < 50; ++batch) {
      std::vector<std::atomic<int>> runs(count);
      std::vector<void*> arguments;
      for (auto& r : runs) arguments.push_back(&r);
      Threads_Run(pool, bump, arguments.data(), count);
      for (auto& r : runs) ASSERT_EQ(r.load(), 1) << count;
    }
  }
  Threads_Uninit(pool);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

// A batch returns only when every worker is done, the first one too: here it takes longest.
TEST(WorkerThreads, BatchWaitsForEveryWorker) {
  QvslThreadPool* pool = nullptr;
  ASSERT_EQ(Threads_Init(nullptr, &pool), 0);
  struct Job {
    QvslThreadPool* pool;
    std::atomic<int>* started;
    std::atomic<bool> done{false};
  };
  for (int batch = 0; batch < 5; ++batch) {
    std::atomic<int> started{0};
    std::vector<Job> jobs(4);
    std::vector<void*> arguments;
    for (Job& j : jobs) j.pool = pool, j.started = &started, arguments.push_back(&j);
    Threads_Run(
        pool,
        [](void* argument) {
          Job& job = *static_cast<Job*>(argument);
          // Each job holds its worker until all four have one.
          job.started->fetch_add(1);
          while (job.started->load() < 4) std::this_thread::yield();
          if (std::this_thread::get_id() == job.pool->work_threads[0].hThread.get_id()) {
            for (int i = 0; i < 2000; ++i) std::this_thread::yield();
          }
          job.done = true;
        },
        arguments.data(), 4);
    for (const Job& j : jobs) ASSERT_TRUE(j.done.load()) << batch;
  }
  Threads_Uninit(pool);
}

// Each allocation of the pool failing in turn: -201, no pool, and nothing kept.
TEST(WorkerThreads, NoMemoryForThePool) {
  int allocations = 0;
  {
    test::PlatformSpy spy;
    QvslThreadPool* pool = nullptr;
    ASSERT_EQ(Threads_Init(nullptr, &pool), 0);
    allocations = spy.count(test::Service::kMemAlloc);
    Threads_Uninit(pool);
  }
  ASSERT_EQ(allocations, 7);  // the pool, its workers, its lock and four events
  for (int k = 0; k < allocations; ++k) {
    test::PlatformSpy spy;
    spy.failCall(test::Service::kMemAlloc, k);
    QvslThreadPool* pool = reinterpret_cast<QvslThreadPool*>(&spy);
    EXPECT_EQ(Threads_Init(nullptr, &pool), kQvslNoMemory) << k;
    EXPECT_EQ(pool, nullptr) << k;
    EXPECT_EQ(spy.liveBlocks(), 0) << k;
  }
}

TEST(WorkerThreads, NullFunctionEndsAWorkersShare) {
  QvslThreadPool* pool = nullptr;
  ASSERT_EQ(Threads_Init(nullptr, &pool), 0);
  std::vector<std::atomic<int>> runs(12);
  std::vector<void*> arguments;
  std::vector<QvslJob> jobs(12, bump);
  jobs[5] = nullptr;
  for (auto& r : runs) arguments.push_back(&r);
  Threads_RunTable(pool, jobs.data(), arguments.data(), 12);
  for (int j = 0; j < 12; ++j) EXPECT_LE(runs[j].load(), j == 5 ? 0 : 1);
  EXPECT_EQ(runs[0].load(), 1);
  Threads_Uninit(pool);
  Threads_Run(nullptr, bump, arguments.data(), 12);  // no pool: nothing runs
  Threads_RunTable(nullptr, jobs.data(), arguments.data(), 12);
  EXPECT_EQ(runs[0].load(), 1);
}

// A worker that takes a null function stops for the batch: four of them stop every worker,
// whatever the order in which they take the jobs, so what follows them never runs.
TEST(WorkerThreads, FourNullFunctionsEndTheBatch) {
  QvslThreadPool* pool = nullptr;
  ASSERT_EQ(Threads_Init(nullptr, &pool), 0);
  ASSERT_EQ(pool->thr_count, 4);
  EXPECT_EQ(GetCoresNum(), 4);
  for (int64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pool->work_threads[i].dwState, uint32_t{kWorkerIdle}) << i;
    EXPECT_EQ(pool->work_threads[i].lIndex, i);
  }
  std::vector<std::atomic<int>> runs(10);
  std::vector<void*> arguments;
  for (auto& r : runs) arguments.push_back(&r);
  std::vector<QvslJob> jobs(10, bump);
  for (int j = 1; j <= 4; ++j) jobs[j] = nullptr;
  Threads_RunTable(pool, jobs.data(), arguments.data(), 10);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(runs[j].load(), j == 0 ? 1 : 0) << j;
  EXPECT_EQ(pool->lNextJob, 5);  // the index stays past every null taken
  // The next table batch starts again from its first job.
  for (auto& r : runs) r = 0;
  jobs.assign(10, bump);
  Threads_RunTable(pool, jobs.data(), arguments.data(), 10);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(runs[j].load(), 1) << j;
  Threads_Uninit(pool);
}

TEST(WorkerThreads, EventWithoutTimeoutNeverBlocks) {
  QvslEvent* event = Event_Create(nullptr);
  EXPECT_EQ(Event_Wait(event, 0), 0);
  EXPECT_EQ(Event_Signal(event), 0);
  EXPECT_EQ(Event_Wait(event, -1), 0);  // set: returns at once and clears
  EXPECT_EQ(event->lSignaled, 0);
  EXPECT_EQ(Event_Signal(event), 0);
  EXPECT_EQ(Event_Wait(event, 5), 0);  // any other timeout takes a set event too
  EXPECT_EQ(event->lSignaled, 0);
  // Only -1 waits: another negative timeout returns at once on a clear event. A waiter that
  // blocks anyway is let go by a signal, so that the test ends either way.
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_EQ(Event_Wait(event, -2), 0);
    returned = true;
  });
  for (int i = 0; i < 200 && !returned; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(returned.load());
  Event_Signal(event);
  waiter.join();
  Event_Wait(event, 0);
  EXPECT_EQ(Event_Destroy(nullptr, event), 0);
  EXPECT_EQ(Event_Wait(nullptr, -1), kQvslBadParam);
  EXPECT_EQ(Event_Signal(nullptr), kQvslBadParam);
  EXPECT_EQ(Event_Destroy(nullptr, nullptr), kQvslBadParam);
  EXPECT_EQ(Mutex_Lock(nullptr), kQvslNull);
  EXPECT_EQ(Mutex_Unlock(nullptr), kQvslNull);
  EXPECT_EQ(Mutex_Destroy(nullptr), 0);
  // No pool: nothing runs and nothing is released.
  std::atomic<int> runs{0};
  void* argument = &runs;
  const QvslJob job = bump;
  Threads_Run(nullptr, bump, &argument, 1);
  Threads_RunTable(nullptr, &job, &argument, 1);
  Threads_Uninit(nullptr);
  EXPECT_EQ(runs.load(), 0);
}

// A locked mutex keeps another thread out until it is unlocked.
TEST(WorkerThreads, MutexExcludesOtherThreads) {
  QvslMutex* mutex = nullptr;
  ASSERT_EQ(Mutex_Create(nullptr, &mutex), 0);
  const auto othersGetIn = [mutex] {
    bool in = false;
    std::thread([&] {
      in = mutex->mutex.try_lock();
      if (in) mutex->mutex.unlock();
    }).join();
    return in;
  };
  ASSERT_EQ(Mutex_Lock(mutex), 0);
  EXPECT_FALSE(othersGetIn());
  ASSERT_EQ(Mutex_Unlock(mutex), 0);
  EXPECT_TRUE(othersGetIn());
  EXPECT_EQ(Mutex_Destroy(mutex), 0);
}

}  // namespace
}  // namespace zephyl
