// Local tone mapping, the last tone step of both HDR paths.
//
// The dynamic-range module works on a quarter-size brightness thumbnail, with the sky left out. The
// portrait correction and the exposure offset may bend its result, whose ratio to the untreated
// thumbnail is then applied to the whole image as a gain of up to 32.
#pragma once

#include <cstdint>

#include "imgcore/bayer.h"
#include "imgcore/mat.h"
#include "imgcore/status.h"

namespace zephyl {

struct effect_param;

// - bgr: 16-bit samples with `bits` significant, changed in place, up to 32767.
// - skyMask, portraitMask: 8-bit, at least the thumbnail's size, or empty; smoothed in place when
//   used.
// - grayBeforeHdr: a 10-bit thumbnail from before the fusion, which the portrait correction aims
//   for.
// Returns 0, or 4 with the image unchanged when memory runs out. A thumbnail with an odd side skips
// the dynamic-range module but not the other steps.
[[nodiscard]] Status bgr_dro(const zvk::Mat& bgr, BayerPattern /*pattern*/, int bits,
                             int gainStrength, int contrastStrength, const zvk::Mat& skyMask,
                             const zvk::Mat& portraitMask, const zvk::Mat& grayBeforeHdr,
                             const effect_param& effect);

// The brightness of each 4 x 4 block: 12-bit linear, and coded by `curve` (10 bits to 14) at 10
// bits. Both saturate at half of white, above which the tone mapping has nothing to lift.
void bgr_dro_downsample(const zvk::Mat& bgr, const zvk::Mat& coded, const zvk::Mat& linear,
                        int bits, const uint16_t* curve);

// One pass of the dynamic-range module over a plane of 10-bit codes; returns the module's result.
[[nodiscard]] Status run_dro_image(void* memory, const zvk::Mat& image, uint32_t gainStrength,
                                   uint32_t contrastStrength);

}  // namespace zephyl
