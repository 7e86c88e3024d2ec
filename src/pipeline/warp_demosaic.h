// Bringing the darker exposure levels onto the reference at full size: warp, RAW denoise and, for
// the bracketed fusion, demosaic into the HDR stage's Y/U/V form; for the single-exposure blend, a
// common 15-bit scale.
#pragma once

#include "pipeline/raw_hdr.h"

namespace zephyl {

// Every level below the RAW denoiser's frame (level fnum - 2), which these leave alone. Narrows
// outRect to what every warped frame covers. `scratch` is a full-size 16-bit plane.
void raw_warp_denoise_demosaic(RAW_HDR& hdr, Frames& frames, Frames& mfarray, OvraRect& outRect,
                               zvk::Mat& scratch);
void raw_warp_denoise_demosaic_se(RAW_HDR& hdr, Frames& frames, Frames& mfarray, OvraRect& outRect,
                                  zvk::Mat& scratch);

// Afterwards: the RAW denoiser's frame, and the ghost maps.
void raw_warp_demosaic_preprocess(RAW_HDR& hdr, Frames& frames, zvk::Mat& scratch);
void raw_warp_demosaic_preprocess_se(RAW_HDR& hdr, Frames& frames, Frames& mfarray,
                                     OvraRect& outRect, zvk::Mat& scratch);

}  // namespace zephyl
