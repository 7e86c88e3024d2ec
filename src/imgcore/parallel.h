// Parallel loops on the zvk core's pool.
#pragma once

#include <functional>
#include <utility>

#include "imgcore/thread_pool.h"

namespace zvk {

using LoopFunction = std::function<void(const Range&)>;

class ParallelLoopBodyLambdaWrapper final : public ParallelLoopBody {
 public:
  explicit ParallelLoopBodyLambdaWrapper(LoopFunction function) : function_(std::move(function)) {}
  void operator()(const Range& range) const override;

 private:
  LoopFunction function_;
};

// `nstripes` only decides whether the loop is worth the workers: from 0 to 1 it runs serially, and
// a negative value always asks for them. The function form drops the hint's fraction.
void parallel_for(const Range& range, const ParallelLoopBody& body, double nstripes = -1);
void parallel_for(const Range& range, LoopFunction function, double nstripes = -1);

// The usual hint: with the default shift, images under 131,072 pixels stay on the calling thread.
constexpr double stripeHint(Size size, int shift = 16) {
  return static_cast<double>(size.area() >> shift);
}

// body(y) for every row of an image of that size.
template <typename Body>
void forEachRow(Size size, const Body& body) {
  const auto rows = [&body](const Range& range) {
    for (int y = range.start; y < range.end; ++y) body(y);
  };
  parallel_for({0, size.height}, rows, stripeHint(size));
}

int getNumThreads();
int getNumberOfCPUs();

}  // namespace zvk
