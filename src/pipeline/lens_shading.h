// Lens shading, white balance, black level and digital gain, applied to RAW frames in place.
//
// The camera's coarse grid times the white balance is interpolated into Q10 gains once, and serves
// every frame of a burst. Gains beyond a map's range saturate. There are two forms: one map for
// each Bayer position (lsc_rescale), and one mosaic of gains (lsc_resize).
#pragma once

#include <cstdint>

#include "imgcore/mat.h"
#include "runstate/frame.h"

namespace zephyl {

// Fills four packed maps of w2 x h2 gains below 64, by Bayer position. `wb` is R, G, B. With
// shading on, every entry of the table must be positive.
void lsc_rescale(const _tag_QEN_LenshadingTable* lsc, uint16_t* const* maps, int w2, int h2,
                 BayerPattern pattern, const float* wb);

// Takes the frame's first black level for all positions.
void apply_lsc_digitalgain(const _tag_RAWImage& frame, uint16_t* const* maps);

// Fills `gains`, a 16-bit matrix of the wanted size, with gains below 32.
void lsc_resize(const _tag_QEN_LenshadingTable* lsc, zvk::Mat& gains, BayerPattern pattern,
                const float* wb);

// `gains` has the frame's size. Each position has its own black level.
void apply_lsc_digitalgain(const _tag_RAWImage& frame, const zvk::Mat& gains);

// Owns the four maps for frames of one size.
class GainMaps {
 public:
  explicit GainMaps(zvk::Size frameSize);
  uint16_t* const* planes() const { return planes_; }

 private:
  zvk::Buffer<uint16_t> block_;
  uint16_t* planes_[4];
};

}  // namespace zephyl
