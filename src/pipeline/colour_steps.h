// The steps that put back part of the noise a denoiser took, recolour the dark bracket, and set
// the result's saturation.
#pragma once

#include <vector>

#include "imgcore/mat.h"
#include "runstate/frame.h"

namespace zephyl {

// Moves the denoised target back towards its source by (100 - intensity) per cent, less in the
// colours that white balance amplifies. Both have one size and pattern. Returns 0.
int backfill_raw_nosie(const _tag_RAWImage& source, _tag_RAWImage& target, int denoise_intensity);

// The same for a BGR target through its green: planes[1] is the green before the denoise. Portrait
// and face masks (8-bit, of one size, or empty) have intensities of their own. Returns 0.
int backfill_rgb_noise_channel_lum_mask(std::vector<zvk::Mat>& planes, zvk::Mat& target,
                                        zvk::Mat& portrait, zvk::Mat& face, int bits,
                                        int denoise_intensity, int portraitIntensity,
                                        int faceIntensity);

// Saturation from -100 (grey) to 100 on 14-bit BGR, leaving the faces (an 8-bit mask of any size,
// or empty) as they were.
void ApplyRawSat(zvk::Mat& bgr, zvk::Mat& faces, int saturation);

// Corrects `low` with a warmer white balance, pulls its bright masked areas toward grey and blends
// it with `ref` by the mask (8-bit, of any size). `gains` is a 16-bit matrix of the frame's size.
void adjust_lowImg_awb(_tag_RAWImage& ref, _tag_RAWImage& low, zvk::Mat& mask, zvk::Mat& gains,
                       _tag_QEN_LenshadingTable* lsc);

// dst = src1 by the weight, but src0 wherever `exclude` is nonzero; 8-bit BGR, dst may be src1.
void LinearFusion_BGR_onlyghostmask255_src255(zvk::Mat& src0, zvk::Mat& src1, zvk::Mat& weight,
                                              zvk::Mat& exclude, zvk::Mat& dst);

}  // namespace zephyl
