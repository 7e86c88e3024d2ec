// Lowering purple fringes, which grow towards the corners in high-gain night captures: a
// position-dependent amount is taken off each colour, with strengths chosen by camera mode, gain
// and lux index.
#pragma once

#include "imgcore/mat.h"
#include "runstate/frame.h"

namespace zephyl {

struct PurpleStrengths {
  int sG = 0, sR = 0, sB = 0;
  bool any() const { return sG || sR || sB; }
  bool operator==(const PurpleStrengths&) const = default;
};

PurpleStrengths rawPurpleStrengths(const _tag_RAWImage& frame, int32_t cameraMode);
PurpleStrengths rgbPurpleStrengths(const _tag_RAWImage& frame, int32_t cameraMode,
                                   const int32_t ai_model_index_rgb[4]);

// On the frame's packed mosaic, in place. Returns 0.
int reduce_raw_purple(_tag_RAWImage& frame, int32_t cameraMode);
// On a BGR image of the frame's size with packed rows, in place. Returns 0.
int reduce_rgb_purple(const _tag_RAWImage& frame, zvk::Mat& bgr, int32_t cameraMode,
                      const int32_t ai_model_index_rgb[4]);

int reduce_purple(zvk::Mat& img, int depth, BayerPattern bayer, int sG, int sR, int sB);
int reduce_purple_rgbdata(zvk::Mat& img, int depth, int sG, int sR, int sB);

}  // namespace zephyl
