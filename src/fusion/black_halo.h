// Finds where a blend would draw a dark halo: strong edges of the reference frame across which its
// weight changes too, outside the portrait. The collapse damps the detail there.
#pragma once

#include "fusion/blend_pyramids.h"

namespace zephyl {

// Creates `halo`: 255 - mask where both gradients are steep, and 0 elsewhere and on the border.
void calc_black_halo_region(const zvk::Mat& weights, const zvk::Mat& image, zvk::Mat& halo,
                            const zvk::Mat& mask, int bits);

// From the Gaussian and portrait pyramids. All levels stay empty when none is adjusted.
Pyramid buildBlackHaloPyramid(const BlendPyramids& pyramids, int bits);

}  // namespace zephyl
