// Multi-resolution exposure fusion: blends images by their weight masks level by level in a
// Laplacian pyramid, so that seams are as wide as the structures they cross. The collapse also does
// the tone, portrait, sky and halo work of collapse_adjuster.h.
#pragma once

#include <vector>

#include "imgcore/mat.h"

namespace zephyl {

struct effect_param;

// Images and masks are 16SC1 of one size and are only read; a pixel's weights sum to 2^bits - 1 at
// most. Two frames do only for images too small for the adjustments. `dst` is created.
//
// The portrait and sky masks are 8-bit of any size, or empty. The half-size chroma planes, if any,
// are blended by the level-1 weights into `fusedU` and `fusedV`, which the caller allocates.
// `clamp` holds every reconstructed level to 0..2^bits - 1; `levelReduction` drops top levels.
void Laplacianblending(const std::vector<zvk::Mat>& pImgArray,
                       const std::vector<zvk::Mat>& pWeightmask, zvk::Mat& dst,
                       const zvk::Mat& portraitMask, const zvk::Mat& skyMask,
                       const std::vector<zvk::Mat>& u, const std::vector<zvk::Mat>& v,
                       const zvk::Mat& fusedU, const zvk::Mat& fusedV, int bits, bool clamp,
                       int levelReduction, const effect_param& effect);

}  // namespace zephyl
