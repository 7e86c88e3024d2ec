// Eroding and growing a mask of 0 (background) and 255 in place, one 4-connected ring of pixels
// per iteration. The mask is at least 2 x 2; what lies outside it does not count.
#pragma once

#include <cstdint>

namespace zephyl {

void MaskErode(uint8_t* mask, int stride, int width, int height, int iterations);
void MaskGrow(uint8_t* mask, int stride, int width, int height, int iterations);

}  // namespace zephyl
