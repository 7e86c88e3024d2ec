// Two noise filters for one mosaic of even size and at most 14 bits. Both work in place.
#pragma once

#include "imgcore/bayer.h"
#include "imgcore/mat.h"

namespace zephyl {

// For little noise: moves each sample towards the mean of its nearest neighbours of the same
// colour, by at most `strength` times that mean. `scratch` receives the frame as it was. The two
// outermost rings stay.
void fastRawDenoise(zvk::Mat& raw, zvk::Mat& scratch, float strength, int bits,
                    BayerPattern pattern);

// For much noise: shrinks four levels of wavelet detail in each of the four Bayer positions, by up
// to 8 x `factor` counts at 10 bits. Only tiles that the mask (8UC1, a quarter of the frame each
// way) marks with values from 33 are filtered. The six outermost rings stay; the pattern is unused.
void wavelet_denoise_dcraw(zvk::Mat& raw, const zvk::Mat& mask, int bits, BayerPattern pattern,
                           float factor);

}  // namespace zephyl
