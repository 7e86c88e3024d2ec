// The last step of every capture: linear BGR to the caller's two-plane 4:2:0 image.
#pragma once

#include <cstdint>

#include "imgcore/mat.h"

namespace zephyl {

// Reduces src (16-bit B, G, R of even size) from `from` to `to` bits, applies the colour matrix
// (3 x 3, row by row, in R, G, B order) and the tone curve (2^to entries), and writes full-range
// luma to dstY and pairs of U and V to dstUV, both 16-bit.
//
// The destinations are the caller's planes: each row is cleared from the image's width out to that
// plane's step. Nothing is written when `from` is below `to`.
void convert_bgr_to_yuv(const zvk::Mat& src, const zvk::Mat& dstY, const zvk::Mat& dstUV, int from,
                        int to, const float* matrix, const uint16_t* curve);

}  // namespace zephyl
