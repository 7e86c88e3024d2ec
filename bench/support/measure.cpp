/*
 * Takes the best of repeated timings and reads the process's memory from the kernel's files under
 * /proc/self. The memory figures rest on order: freed heap is trimmed first, then the high-water
 * mark is reset, and only then does the work run. Sizes come in kB of 1024 bytes and leave as MB
 * of 1e6.
 */
#include "support/measure.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

namespace zephyl::bench {
namespace {

// The number follows the key, and stod skips the blanks and stops at the unit: "VmRSS: 204800 kB"
// gives 209.7. A missing key gives NAN, which carries through any later arithmetic.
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
  const double before = residentMegabytes();
  return highWaterMegabytes(work) - before;
}

double residentMegabytes() {
  malloc_trim(0);  // or the work could hide in memory that was freed earlier
  return statusMegabytes("VmRSS:");
}

double highWaterMegabytes(const Work& work) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
  work();
  return statusMegabytes("VmHWM:");
}

double mappedFileMegabytes(const std::vector<std::string>& names) {
  std::ifstream maps("/proc/self/smaps");
  bool counted = false;
  double kilobytes = 0;
  for (std::string line; std::getline(maps, line);) {
    // A mapping's header line starts with its address range, which holds a '-' before any space.
    const size_t space = line.find(' ');
    // A line such as "Rss: 4 kB" has no '-' before its space, so it belongs to the mapping whose
    // header came last, and `counted` still holds that header's verdict.
    if (space != std::string::npos && line.find('-') < space) {
      const size_t path = line.find('/');
      counted = path != std::string::npos && std::ranges::any_of(names, [&](const std::string& n) {
                  return line.find(n, path) != std::string::npos;
                });
    } else if (counted && line.starts_with("Rss:")) {
      kilobytes += std::stod(line.substr(4));
    }
  }
  return kilobytes * 1024 / 1e6;
}

void reportRatio(benchmark::State& state, double ourSeconds, double yardstickSeconds) {
  while (state.KeepRunning()) state.SetIterationTime(ourSeconds);
  state.counters["yardstick_ms"] = yardstickSeconds * 1e3;
  state.counters["ratio"] = ourSeconds / yardstickSeconds;
}

}  // namespace zephyl::bench
