// The orthonormal 16-point DCT-II and its inverse, on blocks of 16 x 16 floats stored row by row.
#pragma once

namespace zephyl {

// Down each of the 16 columns; source and destination may be the same block.
void SorvaneDct16(const float* source, float* destination);
void SorvaneIdct16(const float* source, float* destination);

// Both ways, in place. The coefficients come out transposed, and the inverse expects them so.
void forwardDct16x16(float* block);
void inverseDct16x16(float* block);

}  // namespace zephyl
