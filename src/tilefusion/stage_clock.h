// The tile fusion's diagnostics: a tree of cumulative timings, with detail lines beside it.
#pragma once

#include "imgcore/zq_error.h"
#include "tilefusion/sorvane.h"

namespace zephyl {

inline constexpr char kSorvaneDetailPrefix[] = "│ │";

// Both work on any record with the fields verbose, stageno, stagetick and elapsed.

template <typename Timed>
void startStages(Timed& timed) {
  timed.stageno = 0;
  timed.elapsed = 0;
  timed.stagetick = zq::getTickCount();
}

// The time that printing takes is left out.
template <typename Timed>
void finishStage(Timed& timed, const char* name, const char* indent = "│ ") {
  timed.elapsed += zq::getTickCount() - timed.stagetick;
  if (timed.verbose & kSorvaneTimings) {
    const double milliseconds = static_cast<double>(timed.elapsed) * 1000 / zq::getTickFrequency();
    zq::printf(0, "%s├─%d %9.3f %s\n", indent, timed.stageno, milliseconds, name);
  }
  timed.stagetick = zq::getTickCount();
  ++timed.stageno;
}

}  // namespace zephyl
