#include "imgcore/thread_pool.h"

#include <algorithm>
#include <climits>

#include "imgcore/scope_exit.h"
#include "imgcore/thread.h"

namespace zvk {
namespace {

constexpr int kWorkerPolls = 2048;
constexpr int kCallerPolls = 10240;
constexpr int kYieldsPerPoll = 16;
constexpr int kMostStripes = 32;
constexpr size_t kCacheLine = 64;

// Loops often follow each other within microseconds, so poll a while before going to sleep.
void spinUntil(const std::atomic<bool>& flag, int polls) {
  for (int poll = 0; poll < polls && !flag; ++poll) {
    for (int i = 0; i < kYieldsPerPoll; ++i) {
#if defined(__aarch64__)
      asm volatile("yield");
#else
      // Not PAUSE: at up to 140 cycles apiece, a worker would spin for milliseconds.
      asm volatile("nop");
#endif
    }
  }
}

}  // namespace

// Shared between the pool and the workers it woke, so that a late worker finds it still there.
class JobFor {
 public:
  JobFor(const Range& range, const ParallelLoopBody& body, int nThread)
      : body_(body),
        range_(range),
        nstripes_(std::min(2 * nThread, kMostStripes)),
        current_(range.start) {}

  // Whether the claims that overshoot the range's end still fit an int.
  static bool fits(const Range& range, int nThread) {
    const int64_t stripe = range.size() / (2 * nThread);
    return range.end < INT_MAX - int64_t{range.start} - stripe * nThread;
  }

  // Claims and runs stripes until none is left.
  void execute() {
    for (;;) {
      const int chunk = std::max((range_.end - current_) / nstripes_, 1);
      const int start = current_.fetch_add(chunk);
      if (start >= range_.end) return;
      body_({start, start + std::min(chunk, range_.end - start)});
    }
  }

  // A worker's share. True for the worker that has to announce the end.
  bool help() {
    if (current_ >= range_.end) return false;
    ++active_;
    execute();
    const unsigned completed = ++completed_;
    return completed == active_ && !done.exchange(true);
  }

  bool anyWorkerJoined() const { return active_ != 0; }

  alignas(kCacheLine) std::atomic<bool> done = false;

 private:
  alignas(kCacheLine) const ParallelLoopBody& body_;
  const Range range_;
  const int nstripes_;
  alignas(kCacheLine) std::atomic<int> current_;
  alignas(kCacheLine) std::atomic<unsigned> active_ = 0;
  alignas(kCacheLine) std::atomic<unsigned> completed_ = 0;
};

class WorkerThread {
 public:
  WorkerThread(ThreadPool& pool, int id) : pool_(pool) {
    const zephyl::ThreadRoutine run = [](void* self) -> void* {
      static_cast<WorkerThread*>(self)->serve();
      return nullptr;
    };
    const int error = zephyl::startThread(&thread_, run, this);
    active_ = error == 0;
    if (!active_) {
      pool.reporter_.printf(0, "WorkerThread %d can't create thread: res = %d\n", id, error);
    }
  }

  ~WorkerThread() {
    if (!active_) return;
    hand(nullptr);
    pthread_join(thread_, nullptr);
  }

  // Wakes the worker for a job or, with none, to stop.
  void hand(std::shared_ptr<JobFor> job) {
    if (!active_) return;
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
      wake_ = true;
    }
    woken_.notify_one();
  }

 private:
  std::shared_ptr<JobFor> nextJob() {
    spinUntil(wake_, kWorkerPolls);
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return wake_.load(); });
    wake_ = false;
    return std::move(job_);
  }

  void serve() {
    while (const std::shared_ptr<JobFor> job = nextJob()) {
      if (job->help()) pool_.signalCompletion();
    }
  }

  ThreadPool& pool_;
  bool active_ = false;  // its thread started
  std::atomic<bool> wake_ = false;
  std::shared_ptr<JobFor> job_;
  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable woken_;
};

ThreadPool::ThreadPool(int cpuCount, const Reporter& reporter)
    : reporter_(reporter), maxThreads_(2 * cpuCount) {
  workers_.reserve(maxThreads_);
  reconfigure(-1);
}

ThreadPool::~ThreadPool() { workers_.clear(); }

void ThreadPool::reconfigure(int threads) {
  if (threads < 0) threads = maxThreads_ / 2;
  const int count = std::clamp(threads - 1, 0, maxThreads_);
  if (count == workerCount_) return;

  std::lock_guard lock(mutex_);
  if (job_ && !job_->done) reporter_.busyWhileReconfigured();
  workerCount_ = count;
  while (std::ssize(workers_) > count) workers_.pop_back();
  while (std::ssize(workers_) < count) {
    workers_.push_back(
        std::make_unique<WorkerThread>(*this, static_cast<int>(workers_.size()) + 1));
  }
}

void ThreadPool::run(const Range& range, const ParallelLoopBody& body) {
  if (nesting_++ > 0 || workerCount_ < 2) {
    --nesting_;
    body(range);
    return;
  }
  const zephyl::ScopeExit leave([this] { --nesting_; });
  runOnWorkers(range, body);
}

void ThreadPool::runOnWorkers(const Range& range, const ParallelLoopBody& body) {
  std::unique_lock lock(mutex_);
  if (!JobFor::fits(range, threadCount())) reporter_.jobTooLong();
  const auto job = job_ = std::make_shared<JobFor>(range, body, threadCount());
  const int helpers = std::min<int>(range.size(), workerCount_);
  for (int i = 0; i < helpers; ++i) workers_[i]->hand(job);
  job->execute();
  lock.unlock();

  if (job->anyWorkerJoined()) awaitCompletion(*job);
  job->done = true;
  lock.lock();
  job_.reset();
}

void ThreadPool::awaitCompletion(const JobFor& job) {
  spinUntil(job.done, kCallerPolls);
  std::unique_lock lock(notifyMutex_);
  completion_.wait(lock, [&] { return job.done.load(); });
}

void ThreadPool::signalCompletion() {
  // Taking the mutex orders this after the caller's last look at `done`.
  { const std::lock_guard lock(notifyMutex_); }
  completion_.notify_one();
}

}  // namespace zvk
