/*
 * Orders a burst darkest first, replaces its nominal EVs by measured ones and groups the frames
 * into exposure levels. The sort uses whatever EVs the frames hold and the recalculation does not
 * reorder them, so countLevels, which compares neighbours, depends on the order already being
 * right. darkBracketSize instead works on its own sorted list and leaves the burst as it is.
 */
#include "pipeline/burst_order.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "runstate/log.h"

namespace zephyl {
namespace {

void logFrames(const Frames& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    logAt(kLogCalls, "input[%02d] EV:%9.6f Data:%p", static_cast<int>(i), frames[i].ev,
          frames[i].data);
  }
}

// The first frame of the smallest EV among those that `skip` is not, or -1.
int darkestIndex(const Frames& frames, int skip) {
  float least = 100.0f;
  int index = -1;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    // The strict comparison keeps the earliest of equal EVs, so with -2, -2, 0 and index 0 skipped
    // the answer is 1.
    if (i != skip && frames[i].ev < least) {
      least = frames[i].ev;
      index = i;
    }
  }
  return index;
}

double exposureOf(const _tag_RAWImage& frame) {
  // The cast comes first so that the whole product is computed in double.
  return static_cast<double>(frame.shutter) * frame.sensorGain * frame.ispGain;
}

}  // namespace

void reverseAndSort(Frames& frames, StopWatch& watch) {
  logAt(kLogCalls, "reverse and sort begin");
  logFrames(frames);
  if (!frames.empty() && frames.front().ev > frames.back().ev) std::ranges::reverse(frames);

  // Indices refer to the burst after the reversal. With fewer than two frames m2 is -1, which does
  // no harm because there is nothing to compare.
  const int m1 = darkestIndex(frames, -1);
  const int m2 = darkestIndex(frames, m1);
  std::vector<int> order(frames.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort, so that frames of one EV at the same distance keep their order.
  std::ranges::stable_sort(order, [&](int a, int b) {
    // For EVs 0, 0, -2, -4, 0 m2 is 2, so the zeros at 0, 1 and 4 lie at distances 2, 1 and 2 and
    // the order becomes 3, 2, 1, 0, 4.
    if (frames[a].ev != frames[b].ev) return frames[a].ev < frames[b].ev;
    return std::abs(a - m2) < std::abs(b - m2);
  });
  Frames sorted;
  sorted.reserve(frames.size());
  for (const int i : order) sorted.push_back(frames[i]);
  frames = std::move(sorted);

  logFrames(frames);
  logAt(kLogCalls, "reverse and sort end");
  watch.lap("reverse and sort");
}

void calculateRealEv(Frames& frames, StopWatch& watch) {
  if (!frames.empty()) {
    double brightest = exposureOf(frames.front());
    for (const _tag_RAWImage& frame : frames) brightest = std::max(brightest, exposureOf(frame));
    for (_tag_RAWImage& frame : frames) {
      // A frame with a quarter of the brightest exposure gets -2. Exposures must be positive for
      // the logarithm to be finite.
      frame.ev = static_cast<float>(std::log2(exposureOf(frame) / brightest));
    }
  }
  watch.lap("calculateEV");
  logAt(kLogCalls, "real ev");
  for (size_t i = 0; i < frames.size(); ++i) {
    logAt(kLogCalls, "input[%02d] EV:%9.6f", static_cast<int>(i), frames[i].ev);
  }
}

ExposureLevels countLevels(const Frames& frames) {
  ExposureLevels levels;
  if (frames.empty()) return levels;
  const float top = frames.back().ev;
  levels.levelCount = 1;
  for (size_t i = 0; i < frames.size(); ++i) {
    // This measures from the last frame, the next line from the previous one. EVs -0.4, -0.2, 0
    // thus form one level, yet mainCount is 2.
    if (std::abs(frames[i].ev - top) <= kLevelTolerance) ++levels.mainCount;
    if (i > 0 && startsNewLevel(frames[i - 1].ev, frames[i].ev)) ++levels.levelCount;
  }
  logAt(kLogCalls, "mf_denoise frames=%d,raw_hdr_fusion frames=%d", levels.mainCount,
        levels.levelCount);
  return levels;
}

int darkBracketSize(const Frames& frames) {
  if (frames.empty()) return 0;
  double brightest = 0;
  for (const _tag_RAWImage& frame : frames) brightest = std::max(brightest, exposureOf(frame));
  std::vector<float> evs;
  for (const _tag_RAWImage& frame : frames) {
    evs.push_back(static_cast<float>(std::log2(exposureOf(frame) / brightest)));
  }
  std::ranges::sort(evs);
  // Levels as countLevels finds them: a step of more than the tolerance starts the next one.
  std::vector<int> levels = {1};
  for (size_t i = 1; i < evs.size(); ++i) {
    if (startsNewLevel(evs[i - 1], evs[i])) {
      levels.push_back(1);
    } else {
      ++levels.back();
    }
  }
  // EVs -4, -2, -2, 0, 0, 0 give level sizes 1, 2, 3, and the answer is 2.
  return levels.size() < 2 ? 0 : levels[levels.size() - 2];
}

}  // namespace zephyl
