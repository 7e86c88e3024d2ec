// The planes in which exposures are fused, and the way there and back.
//
// Luma is the gamma-coded green channel. Chroma has half the size and holds the ratios blue / green
// (U) and red / green (V) as 8192 + 1024 ln(ratio), so it does not change with the exposure and can
// be blended across brackets. All images have 16-bit samples and even sides, and are the caller's
// to allocate.
#pragma once

#include <cstdint>

#include "imgcore/mat.h"

namespace zephyl {

// `maxLuma`, whose size is the one processed, is a luma that leans towards the brightest channel,
// one value for each 2 x 2 block.
// Samples are clipped to 14 bits, which `gammaTable` covers.
void bgr16toyuv16(const zvk::Mat& bgr, const zvk::Mat& maxLuma, const zvk::Mat& y,
                  const zvk::Mat& u, const zvk::Mat& v, const uint16_t* gammaTable);

// `degammaTable` has 2^bits entries. Codes outside their range count as its nearest end.
void yuv16tobgr(const zvk::Mat& y, const zvk::Mat& u, const zvk::Mat& v, const zvk::Mat& bgr,
                const uint16_t* degammaTable, int bits);

}  // namespace zephyl
