/*
 * Chooses between running a loop on the calling thread and handing it to one pool shared by the
 * process. Both parallel_for() forms end in the same test, and the pool is built on first use,
 * sized by a CPU count that is read once.
 */
#include "imgcore/parallel.h"

#include <cmath>
#include <cstdlib>

#include "imgcore/error.h"
#include "platform/system_root.h"

namespace zvk {
namespace {

void jobTooLong() {
  assertionFailed("e64 < 2147483647 - s64 - ns * nThread", "JobFor", __FILE_NAME__, __LINE__);
}

void busyWhileReconfigured() {
  assertionFailed("!job || job->done.load()", "reconfigure", __FILE_NAME__, __LINE__);
}

}  // namespace

int getNumberOfCPUs() {
  static const int count = zephyl::platform::readPossibleCpuCount();
  return count;
}

ThreadPool& ThreadPool::instance() {
  static ThreadPool pool(getNumberOfCPUs(), {zvk::printf, jobTooLong, busyWhileReconfigured});
  return pool;
}

int getNumThreads() { return ThreadPool::instance().threadCount(); }

void ParallelLoopBodyLambdaWrapper::operator()(const Range& range) const {
  if (!function_) std::abort();
  function_(range);
}

void parallel_for(const Range& range, const ParallelLoopBody& body, double nstripes) {
  // Subtracted in 64 bits, since the length of a wide range can overflow an int.
  ZVK_ASSERT(static_cast<int64_t>(range.end) - range.start < 2147483647);
  // A pool of one thread turns a negative hint into 1, which stays serial.
  if (nstripes < 0) nstripes = getNumThreads();
  if (range.size() >= 2 && nstripes > 1) {
    ThreadPool::instance().run(range, body);
  } else {
    body(range);
  }
}

void parallel_for(const Range& range, LoopFunction function, double nstripes) {
  parallel_for(range, ParallelLoopBodyLambdaWrapper(std::move(function)), std::trunc(nstripes));
}

}  // namespace zvk
