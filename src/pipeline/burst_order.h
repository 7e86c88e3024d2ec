// Putting a burst in the order the pipeline works in: by exposure, darkest first, and within one
// exposure the frames nearest the dark ones first. The base-frame choice and the first stage share
// these steps, so that both see the same burst.
#pragma once

#include <algorithm>
#include <cmath>

#include "runstate/frame.h"
#include "runstate/stop_watch.h"

namespace zephyl {

// Frames within this many stops of each other are one exposure level.
inline constexpr float kLevelTolerance = 0.25f;

// Whether, in EVs sorted either way, `next` begins a level of its own after `previous`.
inline bool startsNewLevel(float previous, float next) {
  return std::abs(next - previous) > kLevelTolerance;
}

// How many of the brightest level's frames compete to be the base: three with faces, else two.
inline int baseCandidateCount(int mainCount, const faceInfo& faces) {
  return std::min(mainCount, faces.lFaceNum > 0 ? 3 : 2);
}

// Reverses a burst given brightest first, then sorts it by EV; equal EVs by their distance from the
// second darkest frame.
void reverseAndSort(Frames& frames, StopWatch& watch);

// Replaces each nominal EV by log2 of the frame's exposure against the brightest, so that the
// brightest frame has EV 0.
void calculateRealEv(Frames& frames, StopWatch& watch);

struct ExposureLevels {
  int mainCount = 0;   // frames within the tolerance of the last (brightest) frame
  int levelCount = 0;  // 1 + the steps of more than the tolerance between neighbours
};

// Of a sorted burst with real EVs.
ExposureLevels countLevels(const Frames& frames);

// The frames of the level just below the brightest, by real EV, in a burst in any order: the dark
// bracket that the first stage merges when it holds two or more. 0 for a burst of one level.
int darkBracketSize(const Frames& frames);

}  // namespace zephyl
