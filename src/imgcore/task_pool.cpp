/*
 * Runs submitted tasks on a fixed set of threads and lets callers collect them by id. submit
 * queues a task in pending_; a worker takes it out, runs it with no mutex held, and report puts
 * its id into finished_, from which wait removes it. unreported_ counts the tasks between submit
 * and report, which tells wait when an id can no longer turn up. The pool is built in place in
 * memory from a manager or the C heap, so TaskPool_Destroy has to end it, not delete.
 */
#include "imgcore/task_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "imgcore/thread.h"
#include "platform/base_memory.h"
#include "platform/system_root.h"

namespace zephyl {
namespace {

// A queue in a fixed array that checks nothing itself: push needs full() to be false, pop needs
// size() above 0. With head_ 30 and count_ 3, the next entry goes to slot 33 % 32 = 1.
template <typename T>
class Ring {
 public:
  int size() const { return count_; }
  bool full() const { return count_ == kTaskRingSize; }
  void push(T entry) { entries_[(head_ + count_++) % kTaskRingSize] = entry; }
  T pop() {
    const T entry = entries_[head_];
    head_ = (head_ + 1) % kTaskRingSize;
    --count_;
    return entry;
  }

 private:
  std::array<T, kTaskRingSize> entries_{};
  int head_ = 0;
  int count_ = 0;
};

// The kernel's switches that take single processors on and off line.
class CpuSwitches {
 public:
  void forceOnline() {
    const int configured = platform::configuredCpuCount();
    int missing = configured - platform::onlineCpuCount();
    const int count = std::min(configured, kMostPoolThreads);
    std::array<bool, kMostPoolThreads> online{};
    for (int cpu = 0; cpu < count; ++cpu) {
      char state;
      // One unreadable state ends the call before anything is saved or switched.
      if (!std::ifstream(path(cpu)).get(state)) return;
      online[cpu] = state >= '1' && state <= '9';
    }
    saved_ = online;
    if (missing <= 0) return;

    forcedCount_ = count;
    for (int cpu = 0; cpu < count && missing > 0; ++cpu) {
      if (online[cpu]) continue;
      if (!write(cpu, true)) return;
      --missing;
    }
  }

  void restore() {
    for (int cpu = 0; cpu < forcedCount_; ++cpu) {
      if (!write(cpu, saved_[cpu])) break;
    }
    forcedCount_ = 0;
  }

 private:
  static std::string path(int cpu) {
    return platform::systemPath("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online");
  }
  static bool write(int cpu, bool online) {
    // Without the flush the byte could still sit in the stream's buffer, and good() would miss a
    // refusal by the kernel.
    return std::ofstream(path(cpu)).put(online ? '1' : '0').flush().good();
  }

  std::array<bool, kMostPoolThreads> saved_{};
  int forcedCount_ = 0;  // the processors to restore; 0 while nothing is forced
};

}  // namespace

class TaskPool {
 public:
  explicit TaskPool(void* manager) : manager(manager) {}

  bool startWorkers(int count) {
    for (; threadCount_ < count; ++threadCount_) {
      if (!workers_[threadCount_].start([this] { work(); })) return false;
    }
    return true;
  }

  // False when another call is already stopping the pool.
  bool stop() {
    {
      std::lock_guard lock(queueMutex_);
      if (stopping_) return false;
      // Set under the mutex, so that a worker cannot test the flag, miss the change and then sleep
      // through the notification.
      stopping_ = true;
    }
    taskAvailable_.notify_all();
    for (Thread& worker : workers_) worker.join();
    return true;
  }

  int submit(TaskRoutine routine, void* argument) {
    std::unique_lock lock(queueMutex_);
    if (pending_.full()) return kPoolFull;
    // Ids run from 0 to INT_MAX - 1, so they never collide with the negative error codes.
    if (nextId_ == INT_MAX) nextId_ = 0;
    const int id = nextId_++;
    pending_.push({routine, argument, id});
    // Counted before the unlock, so that a worker's decrement cannot come first.
    ++unreported_;
    lock.unlock();
    taskAvailable_.notify_all();
    return id;
  }

  Status wait(int id) {
    std::unique_lock lock(completionMutex_);
    for (;;) {
      // One turn around the ring: with 4, 7, 9 finished, wait(7) puts 4 back at the end, takes 7
      // and leaves 9, 4. A finished id can thus be collected once.
      for (int left = finished_.size(); left > 0; --left) {
        const int candidate = finished_.pop();
        if (candidate == id) return kOk;
        finished_.push(candidate);
      }
      // report stores the id and lowers the count under this same mutex, so at 0 no submitted task
      // has a result still to come.
      if (unreported_ == 0) return -1;
      taskFinished_.wait(lock);
    }
  }

  int threadCount() const { return threadCount_; }

  void* const manager;
  CpuSwitches cpus;

 private:
  struct Task {
    TaskRoutine routine;
    void* argument;
    int id;
  };

  std::optional<Task> nextTask() {
    std::unique_lock lock(queueMutex_);
    taskAvailable_.wait(lock, [this] { return stopping_ || pending_.size() > 0; });
    return stopping_ ? std::nullopt : std::optional(pending_.pop());
  }

  void report(int id) {
    {
      std::lock_guard lock(completionMutex_);
      if (finished_.full()) {
        std::puts("Task lost");
      } else {
        finished_.push(id);
      }
      --unreported_;
    }
    // Wakes all waiters, because each looks for its own id.
    taskFinished_.notify_all();
  }

  void work() {
    while (const std::optional<Task> task = nextTask()) {
      task->routine(task->argument);
      report(task->id);
    }
  }

  // The two mutexes are never held together.
  std::mutex queueMutex_;
  std::condition_variable taskAvailable_;
  Ring<Task> pending_;
  int nextId_ = 0;
  bool stopping_ = false;

  std::mutex completionMutex_;
  std::condition_variable taskFinished_;
  Ring<int> finished_;
  std::atomic<int> unreported_ = 0;  // tasks pending or running

  std::array<Thread, kMostPoolThreads> workers_;
  int threadCount_ = 0;
};

TaskPool* TaskPool_Create(void* manager, int threads) {
  // As unsigned, a negative request asks for everything.
  const unsigned wanted = threads == 0
                              ? platform::onlineCpuCount()
                              : std::min<unsigned>(threads, platform::configuredCpuCount());
  void* record = manager ? MMemAlloc(manager, sizeof(TaskPool)) : std::malloc(sizeof(TaskPool));
  if (!record) return nullptr;
  OwnedTaskPool pool(new (record) TaskPool(manager));
  // On 24 processors, a request of -1 becomes 24 and then 16. If a thread fails to start, the
  // owner stops the others and frees the record.
  if (!pool->startWorkers(std::min(static_cast<int>(wanted), kMostPoolThreads))) return nullptr;
  return pool.release();
}

Status TaskPool_Destroy(TaskPool* pool) {
  if (!pool) return kNullArgument;
  if (!pool->stop()) return kPoolStopping;
  void* manager = pool->manager;
  pool->~TaskPool();
  manager ? MMemFree(manager, pool) : std::free(pool);
  return kOk;
}

int TaskPool_Submit(TaskPool* pool, TaskRoutine routine, void* argument) {
  return pool ? pool->submit(routine, argument) : kNullArgument;
}

Status TaskPool_Wait(TaskPool* pool, int id) { return pool ? pool->wait(id) : kNullArgument; }

int TaskPool_GetThreadCount(const TaskPool* pool) { return pool->threadCount(); }

void TaskPool_ForceCpusOnline(TaskPool* pool) { pool->cpus.forceOnline(); }

void TaskPool_RestoreCpus(TaskPool* pool) { pool->cpus.restore(); }

WorkerPool* WorkerPool_Create(TaskPool* callerPool) {
  OwnedTaskPool ownPool(callerPool ? nullptr : TaskPool_Create(nullptr, 0));
  if (!callerPool && !ownPool) return nullptr;
  void* record = MMemAlloc(nullptr, sizeof(WorkerPool));
  if (!record) return nullptr;
  // Released only once the handle's memory exists; on the return above, the owner still destroys
  // the new pool.
  TaskPool* pool = callerPool ? callerPool : ownPool.release();
  // A new pool's thread count was fixed before this, so processors switched on here add no threads
  // to it.
  TaskPool_ForceCpusOnline(pool);
  return new (record) WorkerPool{pool, true, TaskPool_GetThreadCount(pool)};
}

Status WorkerPool_Destroy(TaskPool* callerPool, WorkerPool* handle) {
  if (!handle) return kNullArgument;
  if (handle->active) {
    // The switches live in the pool, so this has to come before the pool is destroyed.
    TaskPool_RestoreCpus(handle->pool);
    if (!callerPool && TaskPool_Destroy(handle->pool) < 0) return kPoolNotDestroyed;
  }
  MMemFree(nullptr, handle);
  return kOk;
}

}  // namespace zephyl
