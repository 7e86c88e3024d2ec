// The weights with which the frames of a burst are blended in the RAW domain: none where a frame is
// close to clipping, and inside a ghost all on one frame.
#pragma once

#include <vector>

#include "imgcore/bayer.h"
#include "imgcore/mat.h"
#include "imgcore/status.h"

namespace zephyl {

// plain, brightest  aligned 8-bit thumbnails: grey, and the brightest channel of each pixel
// weights           8-bit planes of that size, overwritten: frame 0's from 0 to 255, the others'
//                   from 0 to 128 and smoothed. The reference's also follows its RAW frame's edges.
// raws              the Bayer frames, four times as large or more, with `depth` significant bits
// The masks are those of deghost.h. Returns 0, or 4 when memory runs out.
[[nodiscard]] Status calc_ghost_weight(const std::vector<zvk::Mat>& plain,
                                       const std::vector<zvk::Mat>& brightest,
                                       const std::vector<zvk::Mat>& weights,
                                       const std::vector<zvk::Mat>& raws, BayerPattern pattern,
                                       int depth, const zvk::Mat& ghostMask,
                                       const zvk::Mat& highlightGhostMask, int frameCount,
                                       int ref_id);

// Fills `green`, a 16-bit plane, with the mean green of each 4 x 4 block at 12 bits.
void downsample4_G(const zvk::Mat& raw, const zvk::Mat& green, int pattern, int depth);

}  // namespace zephyl
