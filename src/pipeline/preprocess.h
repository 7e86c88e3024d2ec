// The first stage of a capture: it checks and orders the burst, brings every frame to one depth,
// merges the dark bracket, chooses the base frame and lays out the frames the later stages use.
#pragma once

#include <vector>

#include "imgcore/mat.h"
#include "imgcore/status.h"
#include "runstate/parameters.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// What the first stage hands on.
struct RunFrames {
  Frames mfarray;                   // the brightest exposure, base frame first
  Frames hdrArray;                  // one frame of each exposure level, darkest first, base last
  std::vector<zvk::Mat> copies{3};  // private pixels of hdrArray's frames; see preprocess
  int burstCount = 0;               // mfarray frames that frame selection kept
  int fnum = 0;                     // exposure levels, 2 or 3
};

// Whether every face lies inside a frame of this size and is not empty; otherwise the first stage
// drops them all.
bool facesLieInside(const faceInfo& faces, zvk::Size size);

// `frames` is the run's working list, `input` the caller's order. 0; 2 for a burst that the
// pipeline cannot develop; 6, or another answer of the callback; or a step's code.
Status preprocess(Frames& frames, const Frames& input, RunFrames& out, int targetBits, int aiMode,
                  effect_param& tuning, DUSKW_Param* param, ProcessCallback callback,
                  void* userData, bool notState3);

}  // namespace zephyl
