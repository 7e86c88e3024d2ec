// Ranking the frames of one exposure by sharpness, measured on the first face or else on the middle
// of the picture. Only the records move; `faces` must not be null.
#pragma once

#include "imgcore/status.h"
#include "runstate/frame.h"

namespace zephyl {

// Swaps the sharpest of the first k frames to the front and reports where it was in ref_idx, then
// orders the others from sharp to blurred. valid_framenum, on entry the number of frames, is
// lowered by the blurred frames at the end, but not below `keep` nor below 2.
void select_frames(Frames& frames, int& valid_framenum, int k, int keep, int& ref_idx,
                   const faceInfo* faces);

// The same with input[ref_idx] as the reference; `sorted` is the whole burst. kBadArgument, with
// nothing moved, when there is no such frame in mfarray.
Status select_frames_ref(Frames& mfarray, const Frames& sorted, const Frames& input,
                         int& valid_framenum, int k, int keep, int& ref_out, const faceInfo* faces,
                         int ref_idx);

// Only the choice of the reference, among the first k of the first `count` frames.
void select_frames_low(Frames& frames, const int& count, int k, int unused, int& ref_idx,
                       const faceInfo* faces);

}  // namespace zephyl
