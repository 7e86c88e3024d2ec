// Maps of the bluish and the reddish lights of a scene, from an 8-bit BGR thumbnail of its darkest
// frame. The colour steps of the pipeline follow them. Both create `out`, 8-bit, at that size.
#pragma once

#include "imgcore/mat.h"
#include "imgcore/status.h"

namespace zephyl {

// Blue in excess of green and red, weighted by the brightness in `gray` and smoothed.
void calc_blue_weight(const zvk::Mat& bgr, const zvk::Mat& gray, zvk::Mat& out);

// Red in excess of green and blue, times strength / 10, and a fifth less outside large red areas.
// Returns 0, or 4 when memory runs out.
[[nodiscard]] Status calc_red_mask(const zvk::Mat& bgr, zvk::Mat& out, int strength);

}  // namespace zephyl
