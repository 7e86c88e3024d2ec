// Fuses four aligned exposure brackets into one 16-bit BGR image.
//
// Frame 0 is the darkest, frame 2 the reference and frame 3 the brightest. Each comes as the planes
// of bgr16toyuv16 (yuv16.h), 16SC1 at 14-bit scale.
#pragma once

#include <cstdint>
#include <vector>

#include "imgcore/mat.h"

namespace zephyl {

struct effect_param;

// - weightSources: the maximum-channel planes; the first four are overwritten by the weight masks.
// - highlightGhosts: 8-bit, full size; takes frame 0 out, and pulls the result towards the dark
//   frames.
// - otherGhosts: 8-bit, full size; takes frame 1 out.
// - portraitMask, skyMask: 8-bit, of any size; empty for none.
// - fusedLuma: lends its buffer to the fused luma if it is a full-size 16-bit plane.
// - bgr: the result; must already be three 16-bit channels of the full size.
// - degammaTable: 16,384 entries, the inverse of the table that coded the luma.
// The parameters without a name have no effect. Returns 0.
int RawHDRFusion_bgr(const std::vector<zvk::Mat>& weightSources, const std::vector<zvk::Mat>& y,
                     const std::vector<zvk::Mat>& u, const std::vector<zvk::Mat>& v,
                     const zvk::Mat& highlightGhosts, const zvk::Mat& otherGhosts,
                     const zvk::Mat& portraitMask, const zvk::Mat& /*faceMask*/,
                     const zvk::Mat& skyMask, const zvk::Mat& /*redMask*/,
                     const zvk::Mat& fusedLuma, const zvk::Mat& bgr, int /*pattern*/,
                     const void* /*thumbGains*/, const uint16_t* degammaTable,
                     const effect_param& effect, const std::vector<float>& /*evs*/ = {},
                     float /*totalGain*/ = 0);

}  // namespace zephyl
