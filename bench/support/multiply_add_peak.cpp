#include "support/multiply_add_peak.h"

#include "imgcore/simd.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

// Enough independent sums to keep every unit busy, and few enough to stay in registers.
constexpr int kSums = HWY_ARCH_X86 ? 12 : 24;
constexpr int kRounds = 500'000;
constexpr int kRuns = 20;

HWY_NOINLINE float multiplyAdd(float factor) {
  const hn::ScalableTag<float> d;
  const auto x = hn::Set(d, factor);
  hn::Vec<decltype(d)> sums[kSums];
  for (int i = 0; i < kSums; ++i) sums[i] = hn::Set(d, static_cast<float>(i));
  for (int round = 0; round < kRounds; ++round) {
#pragma GCC unroll 24
    for (auto& sum : sums) sum = hn::MulAdd(x, x, sum);
  }
  for (int i = 1; i < kSums; ++i) sums[0] = hn::Add(sums[0], sums[i]);
  return hn::GetLane(sums[0]);
}

}  // namespace

double peakMultiplyAddsPerSecond() {
  volatile float factor = 0.5F;  // hidden from the optimiser
  const double seconds = bestSeconds([&] { benchmark::DoNotOptimize(multiplyAdd(factor)); }, kRuns);
  return double{kRounds} * kSums * kLanes<float> / seconds;
}

}  // namespace zephyl::bench
