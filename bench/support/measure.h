// Benchmarks report ratios against a yardstick timed in the same run, so that their figures mean
// the same on any machine.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace zephyl::bench {

using Work = std::function<void()>;

// The shortest wall time of several runs. `prepare` runs, untimed, before each.
double bestSeconds(const Work& work, int runs = 3, const Work& prepare = {});

// How far the work raises the resident memory above its present level, in MB.
double peakMegabytes(const Work& work);

// The resident memory now, after giving freed heap back to the system, in MB.
double residentMegabytes();

// The highest resident memory while the work ran, in MB.
double highWaterMegabytes(const Work& work);

// The resident memory of the files mapped into the process whose paths hold one of `names`, in
// MB: the code and data of a driver, for instance.
double mappedFileMegabytes(const std::vector<std::string>& names);

// Reports our time, the yardstick's and their ratio. Register the function with ZEPHYL_BENCHMARK.
void reportRatio(benchmark::State& state, double ourSeconds, double yardstickSeconds);

}  // namespace zephyl::bench

// A benchmark that does its own timing, once.
#define ZEPHYL_BENCHMARK(function) \
  BENCHMARK(function)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
