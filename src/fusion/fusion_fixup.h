// Repairs what the pyramid blend leaves behind: overshoots beyond the darkest and the brightest
// frame, and washed-out highlights where something moved.
#pragma once

#include <vector>

#include "imgcore/mat.h"

namespace zephyl {

// Works in place on the three fused planes. Inside `highlightGhosts` (8-bit, full size) bright
// pixels move towards the luma of frame 1 and the chroma of frame 0, as far as the camera mode
// says.
void ResultYFix_UV(const zvk::Mat& fusedY, const std::vector<zvk::Mat>& y, int bits,
                   const zvk::Mat& highlightGhosts, const zvk::Mat& fusedU, const zvk::Mat& fusedV,
                   const zvk::Mat& darkestU, const zvk::Mat& darkestV);

}  // namespace zephyl
