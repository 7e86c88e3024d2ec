// The worker pool behind the parallel loops of both image cores.
//
// A job is a range of indices. The calling thread and the workers claim shrinking stripes of it
// until none is left. One job runs at a time: a loop that starts meanwhile, nested in the job or on
// another thread, runs serially on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "imgcore/geometry.h"

namespace zvk {

class ParallelLoopBody {
 public:
  virtual ~ParallelLoopBody() = default;
  // Must not depend on how the range is cut, nor on which thread runs a stripe.
  virtual void operator()(const Range& range) const = 0;
};

class JobFor;
class WorkerThread;

class ThreadPool {
 public:
  // How the core that owns a pool logs, and how it ends the process on a failed check.
  struct Reporter {
    void (*printf)(int flags, const char* format, ...);
    void (*jobTooLong)();
    void (*busyWhileReconfigured)();
  };

  // Starts one worker fewer than there are processors: the calling thread is the last one.
  ThreadPool(int cpuCount, const Reporter& reporter);
  ~ThreadPool();

  // The zvk core's pool, made on first use.
  static ThreadPool& instance();

  // `threads` counts the caller; negative means one for each processor. No job may be running.
  void reconfigure(int threads);
  int threadCount() const { return workerCount_ + 1; }

  // Returns when every index has been processed.
  void run(const Range& range, const ParallelLoopBody& body);

 private:
  friend class WorkerThread;

  void runOnWorkers(const Range& range, const ParallelLoopBody& body);
  void awaitCompletion(const JobFor& job);
  void signalCompletion();

  const Reporter reporter_;
  const int maxThreads_;
  std::atomic<int> workerCount_ = 0;
  std::atomic<int> nesting_ = 0;  // loops in progress that asked for the workers

  std::mutex mutex_;  // guards workers_ and job_
  std::mutex notifyMutex_;
  std::condition_variable completion_;
  std::vector<std::unique_ptr<WorkerThread>> workers_;
  std::shared_ptr<JobFor> job_;
};

}  // namespace zvk
