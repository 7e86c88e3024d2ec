// Parallel loops on the zq core's pool, which is independent of the zvk core's and starts its
// workers when the library is loaded.
#pragma once

#include "imgcore/parallel.h"

namespace zq {

using zvk::getNumberOfCPUs;
using zvk::JobFor;
using zvk::LoopFunction;
using zvk::ParallelLoopBody;
using zvk::Range;
using zvk::ThreadPool;
using zvk::WorkerThread;

// `nthreads` only decides whether the workers help: 0 and 1 run serially, negative asks for them.
void parallel_for(const Range& range, const ParallelLoopBody& body, int nthreads = -1);
void parallel_for(const Range& range, LoopFunction function, int nthreads = -1);

// Work that claims its own items, for bodies with scratch that should be set up once per thread:
//   for (int i; (i = next++) < end;) ...
using ClaimLoop = std::function<void(std::atomic<int>& next, int end)>;

// Calls the loop on up to `nthreads` threads, with one counter that starts at range.start.
void parallel_for(const Range& range, const ClaimLoop& loop, int nthreads = -1);

int getNumThreads();

// `count` includes the calling thread; negative means one for each processor. Returns 0.
int setNumThreads(int count);

}  // namespace zq
