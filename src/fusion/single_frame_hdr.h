// HDR from one RAW frame: four brackets made from it at half size are fused and equalised, and the
// ratio of the result to the frame's own brightness is applied to its demosaiced image as a gain.
#pragma once

#include <cstdint>
#include <vector>

#include "imgcore/bayer.h"
#include "imgcore/mat.h"

namespace zephyl {

struct effect_param;

// raw          15-bit samples, with even sides and at least 4 on the longer one; only read
// bgr          its demosaiced image, brightened in place by 1 to 96 times, up to 32767
// buffer_raws  its first two are scratch: 16-bit planes of the full size, without row padding
// portraitMask, skyMask  8-bit, of any size; empty for none
// evSpan       stops from the darkest bracket to the brightest
// evBase       stops from the third bracket, the reference, to the brightest
void Single_Bayer_HDR_BGR(const zvk::Mat& raw, const zvk::Mat& bgr,
                          const std::vector<zvk::Mat>& buffer_raws, const zvk::Mat& portraitMask,
                          const zvk::Mat& skyMask, BayerPattern pattern, const effect_param& effect,
                          float evSpan, float evBase);

// Fills half-size planes: `base` with the linear brightness of each Bayer cell, and the four
// brackets with its exposures through `curve` (10 bits to 14), at 12 bits.
void raw_hdrframes_down2_4(const zvk::Mat& raw, const std::vector<zvk::Mat>& brackets,
                           const zvk::Mat& base, BayerPattern pattern, const uint16_t* curve,
                           float evSpan, float evBase);

// Equalises a plane of that many bits over tiles x tiles. It is 16UC1 afterwards.
void RawCLAHE(zvk::Mat& image, int bits, int tiles, float clip);

}  // namespace zephyl
