#include "imgcore/zq_parallel.h"

#include <algorithm>
#include <climits>

#include "imgcore/zq_error.h"

namespace zq {
namespace {

constexpr ThreadPool::Reporter kReporter = {
    .printf = zq::printf,
    .jobTooLong = [] { ZQ_ASSERT_AS(false, "e64 < INT_MAX - s64 - ns * nThread"); },
    .busyWhileReconfigured = [] { ZQ_ASSERT_AS(false, "!job || job->done.load()"); },
};

// The tile fusion and the GPU burst fusion have a pool each. The latter's work is all on the
// device, so its workers only sleep.
ThreadPool pool(getNumberOfCPUs(), kReporter);
ThreadPool gpuFusionPool(getNumberOfCPUs(), kReporter);

}  // namespace

int getNumThreads() { return pool.threadCount(); }

int setNumThreads(int count) {
  pool.reconfigure(count);
  return 0;
}

void parallel_for(const Range& range, const ParallelLoopBody& body, int nthreads) {
  ZQ_ASSERT(static_cast<int64_t>(range.end) - range.start < INT_MAX);
  if (nthreads < 0) nthreads = getNumThreads();
  if (range.size() >= 2 && nthreads >= 2) {
    pool.run(range, body);
  } else {
    body(range);
  }
}

void parallel_for(const Range& range, LoopFunction function, int nthreads) {
  zq::parallel_for(range, zvk::ParallelLoopBodyLambdaWrapper(std::move(function)), nthreads);
}

void parallel_for(const Range& range, const ClaimLoop& loop, int nthreads) {
  std::atomic<int> next = range.start;
  const int calls = std::max(nthreads < 0 ? getNumThreads() : nthreads, 1);
  zq::parallel_for(
      {0, calls}, [&](const Range&) { loop(next, range.end); }, nthreads);
}

}  // namespace zq
