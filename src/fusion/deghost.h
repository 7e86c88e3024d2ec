// Finds what moved between the frames of a burst, so that the fusion can take it from one frame.
//
// Both detectors compare each frame before `ref_id` with that frame, on 8-bit grey thumbnails that
// are aligned and matched in brightness to it and are 0 outside the warped frame. Only the inside
// of a frame's crop rectangle counts, and frames that are too dark are left out. `totalGain`, the
// reference's, says how much difference is noise.
//
// They replace two masks of the thumbnails' size, 255 inside with soft edges: all ghosts, and those
// that cover clipped highlights of the reference. With `ref_id` 0 the masks stay as they are.
// The result is 0, or 4 when memory runs out.
#pragma once

#include <vector>

#include "imgcore/mat.h"
#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// At one scale, half the thumbnails' size.
[[nodiscard]] Status calc_ghost_area(const std::vector<zvk::Mat>& matched,
                                     const std::vector<float>& evs,
                                     const std::vector<OvraRect>& crops, zvk::Mat& ghostMask,
                                     zvk::Mat& highlightGhostMask, int ref_id, float totalGain);

// On three pyramid levels. `plain` are the aligned thumbnails without the brightness match; their
// black pixels do not count. The half-size pixels of the highlight ghosts are added to
// `highlightPixels`, which may be null.
[[nodiscard]] Status calc_ghost_area_pyramid(const std::vector<zvk::Mat>& plain,
                                             const std::vector<zvk::Mat>& matched,
                                             const std::vector<float>& evs,
                                             const std::vector<OvraRect>& crops,
                                             zvk::Mat& ghostMask, zvk::Mat& highlightGhostMask,
                                             int ref_id, int* highlightPixels, float totalGain);

}  // namespace zephyl
