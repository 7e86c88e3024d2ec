// Small images of RAW frames and of 16-bit colour images, for alignment, frame selection and masks.
#pragma once

#include "imgcore/bayer.h"
#include "imgcore/mat.h"
#include "runstate/frame.h"

namespace zephyl {

// 8UC3 previews in B, G, R order, one pixel for each 4 x 4 block of the mosaic: less `black`, times
// the white-balance `gains` (R, G, B), through a fixed colour matrix if asked, and through the
// preview curve. dst is also exposed by `scale`. The caller sizes both, to at most a quarter of
// src.
void spit_raw_bgr_down4(const zvk::Mat& src, zvk::Mat& dst, zvk::Mat& dstUnscaled,
                        const float* gains, BayerPattern pattern, float scale, int black, int bits,
                        bool applyMatrix);

// Only the unscaled preview; `scale` has no effect.
void spit_raw_bgr_down4_only8bit(const zvk::Mat& src, zvk::Mat& dst, const float* gains,
                                 BayerPattern pattern, float scale, int black, int bits,
                                 bool applyMatrix);

// The mean green of every cell as linear 8UC1, brightened by two stops and the rounded ISP gain.
// The ratio must be 2 or 4; the result has half the frame's size either way.
void RAWImage_G_downsample(const _tag_RAWImage& raw, zvk::Mat& gray, int down_ratio);

// From the 4 x 4 block means of a BGR image of `bits` bits, through the preview curve: a 10-bit
// grey that leans to the brightest channel, and 8UC3 colour. The caller sizes both.
void bgr16_down4_gray10_bgr8(const zvk::Mat& bgr16, zvk::Mat& gray10, zvk::Mat& bgr8, int bits);

}  // namespace zephyl
