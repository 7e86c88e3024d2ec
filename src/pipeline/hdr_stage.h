// The last image steps of a capture: the exposure levels fused into the reference, and local tone.
#pragma once

#include "pipeline/raw_hdr.h"
#include "runstate/parameters.h"

namespace zephyl {

// Bracketed bursts (three levels). `bgrRef`, 14-bit BGR, is the reference on entry and the result
// on return; it stays as it was when the frames disagree too much to fuse ("NO HDR!").
[[nodiscard]] Status bgr_hdr(RAW_HDR& hdr, Frames& mfarray, zvk::Mat& bgrRef, zvk::Mat& outY,
                             DUSKW_Param* param, effect_param& effect);

// Single-exposure bursts (two or three levels, at 15 bits from the warp step): the reference is
// mosaicked again, blended with the darker levels in the RAW domain by the ghost weights, and
// tone-mapped from that one Bayer image. `outY`, a full-size 16-bit plane, holds the blend.
[[nodiscard]] Status bgr_helvar(RAW_HDR& hdr, Frames& mfarray, zvk::Mat& bgrRef, zvk::Mat& outY,
                                effect_param& effect);

// Whether the bracket may be fused: little highlight ghost, and the two brightest levels matched
// in brightness. Fusing frames that disagree more would show the seams.
bool fusionIsSound(const RAW_HDR& hdr);

// Stops by which the synthetic bright frame lifts the reference: more with deep shadows, less as
// the scene brightens (from the run's lux index and camera mode).
float evPlusScale(RAW_HDR& hdr, const effect_param& effect);

// The mosaic of a BGR image: at each position, the pixel's own sample of that position's colour.
void BGR2Raw(const zvk::Mat& bgr, zvk::Mat& raw, BayerPattern pattern);

// out = A where the mask is 0 and B where it is 255; out may be A.
void LinearFusion_BGR(zvk::Mat& A, zvk::Mat& B, zvk::Mat& mask, zvk::Mat& out);

// The cumulative histogram of an 8-bit image, as shares of its pixels.
void getImhist(zvk::Mat& src, float cdf[256]);

// Pulls the luma of reddish areas (`mask`, of any size) towards their green. Returns 0.
int AdjustFusionColor_rgb(zvk::Mat& bgr, zvk::Mat& unused, zvk::Mat& mask);
void rgb_hdr_down2(zvk::Mat& bgr, zvk::Mat& lum, zvk::Mat& lumBlend, zvk::Mat& mask);

}  // namespace zephyl
