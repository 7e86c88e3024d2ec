// The tone work done on the coarse levels while a fused pyramid collapses.
//
// Each level has its shadows lifted and its highlights compressed by amounts measured on it. The
// tuning curves act once, on the finest of these levels, so they shape the base of the picture and
// leave its detail alone. Portrait and sky are pulled towards the reference frame, and the next
// level's detail is damped where it would draw a dark halo.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fusion/blend_pyramids.h"
#include "fusion/level_table.h"

namespace zephyl {

class StopWatch;
struct effect_param;

// Each has 2^bits entries.
struct ToneTables {
  std::vector<uint16_t> midTone;
  std::vector<uint16_t> brightness;
  std::vector<uint16_t> contrast;
  std::vector<uint16_t> portraitBrightness;
};

ToneTables calc_tone_tables(const effect_param& effect, int bits);

// A level becomes gain * value + lift. The gain falls and the lift rises with the share of negative
// samples; the gain also falls with the excess over 90 % of white.
struct LevelGain {
  float gain;
  float lift;  // in the level's own units
};

LevelGain calc_level_gain(const zvk::Mat& level, const effect_param& effect, int bits);

// Blends the portrait towards the reference, unless it is already more than 5 % brighter.
void portrait_ref_blend(const zvk::Mat& reference, const zvk::Mat& level,
                        const zvk::Mat& referenceWeight, const zvk::Mat& portrait, int bits);

class CollapseAdjuster {
 public:
  // Builds its tables, with a lap for each. `pyramids` and `effect` must outlive it.
  CollapseAdjuster(const BlendPyramids& pyramids, int bits, bool hasPortrait,
                   const effect_param& effect, StopWatch& watch);

  // False for the fine levels, and for those too small to measure.
  bool adjusts(int level) const;

  // Reshapes a fused level that has just been reconstructed; `detail` is its Laplacian. Call it
  // from the coarsest level down. Needs three frames or more.
  void adjust(int level, const zvk::Mat& detail);

 private:
  LevelGain axb_adjustFusion_face(int level, const zvk::Mat& detail) const;
  std::optional<float> darkDetailFactor(int level) const;
  void keepSkyShadows(int level) const;
  void keepSkyBase(int level) const;
  void dampHalos(int level) const;

  int topLevel() const { return pyramids_.levels() - 2; }  // the coarsest with a Laplacian

  const BlendPyramids& pyramids_;
  const effect_param& effect_;
  int bits_;
  int white_;
  int haloGain_;  // the product of the gains so far; white is unity

  ToneTables tones_;
  LevelTable portraitTable_;
  LevelTable liftTable_;
  std::optional<LevelTable> skyTable_;
};

}  // namespace zephyl
