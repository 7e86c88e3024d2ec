#include "support/measure.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

namespace zephyl::bench {
namespace {

double statusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) * 1024 / 1e6;
  }
  return NAN;
}

}  // namespace

double bestSeconds(const Work& work, int runs, const Work& prepare) {
  using Clock = std::chrono::steady_clock;
  double best = INFINITY;
  for (int run = 0; run < runs; ++run) {
    if (prepare) prepare();
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double peakMegabytes(const Work& work) {
  malloc_trim(0);  // or the work could hide in memory that was freed earlier
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
  const double before = statusMegabytes("VmRSS:");
  work();
  return statusMegabytes("VmHWM:") - before;
}

void reportRatio(benchmark::State& state, double ourSeconds, double yardstickSeconds) {
  while (state.KeepRunning()) state.SetIterationTime(ourSeconds);
  state.counters["yardstick_ms"] = yardstickSeconds * 1e3;
  state.counters["ratio"] = ourSeconds / yardstickSeconds;
}

}  // namespace zephyl::bench
