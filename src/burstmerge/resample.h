// Small images from the frames of a burst: an 8-bit gamma luma of a RAW frame at half size for the
// sharpness ranking, and at a quarter or an eighth with a 12-bit linear brightness for alignment
// and tone mapping; YUV frames reduce to 4:4:4 planes. Each factor has its own sparse grid of taps.
#pragma once

#include <array>
#include <cstdint>

#include "burstmerge/records.h"
#include "imgcore/status.h"

namespace zephyl {

// From a linear 10-bit value to the 14-bit scale.
using HelvarGammaCurve = std::array<uint16_t, 1024>;

// The second curve for mode 257, the first for every other.
const HelvarGammaCurve& HelvarSelectGammaCurve(uint32_t mode);

// Bits and the kernels' pattern code (100 RGGB, 101 BGGR, 102 GRBG, 103 GBRG) of a RAW format;
// nothing is written for other codes.
void HelvarRawFormatInfo(uint32_t format, uint16_t* bits, uint32_t* pattern);

// Reduces src (or its rectangle, inclusive bounds) by `factor` into dst, whose planes must be
// (width / factor) wide after the rectangle is cut to a multiple of 2 * factor. RAW at factor 2
// writes an 8-bit gamma luma of the greens into plane 0; RAW at 4 or 8 writes the gamma luma to
// plane 0 and a 12-bit brightness to planes 1 (high bits) and 2 (low byte); YUV gives Y, U and V.
// kBadArgument for a factor below 1; 0, with nothing written, for a pair it has no kernel for, and
// kOutOfMemory when the RAW kernels find no scratch.
Status HelvarResample(const OvraImage* src, OvraImage* dst, void* reserved, const OvraRect* rect,
                      int factor, const HelvarRawLevels* levels, uint32_t mode, int32_t black);

// Bilinear doubling of a signed plane into an unsigned one of dstWidth x dstHeight; pitches count
// samples. The source is ceil(dstWidth / 2) x ceil(dstHeight / 2).
void HelvarUpsample2x(uint16_t* dst, int dstPitch, int dstWidth, int dstHeight, const int16_t* src,
                      int srcPitch);

}  // namespace zephyl
