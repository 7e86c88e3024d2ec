#include "pipeline/param_config.h"

#include <gtest/gtest.h>

#include "runstate/globals.h"

namespace zephyl {
namespace {

struct Conditions {
  int mode = 1173;
  float gain = 12;
  int lux = 400;
  int faces = 0;
  int scene = 0;
  VqEffectParam asked = {};
};

effect_param tuningFor(const Conditions& c) {
  DUSKW_Param param;
  param.cameraMode = c.mode;
  param.vqFaceInfo.lFaceNum = c.faces;
  param.scene_mode = c.scene;
  param.myVqParam = c.asked;
  GlobalLuxIndex = c.lux;
  effect_param tuning;
  config_vq_param(&param, &tuning, c.gain);
  return tuning;
}

TEST(Tuning, FollowsGainFacesModeAndLight) {
  const VqEffectParam asked = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const struct {
    Conditions conditions;
    int32_t effect_param::*field;
    int expected;
  } cases[] = {
      {{.gain = 16}, &effect_param::ai_intensity_low, 100},
      {{.gain = 4}, &effect_param::ai_intensity_low, 78},
      {{.gain = 16}, &effect_param::mf_noisevar, 33},
      {{.gain = 16}, &effect_param::mf_difftor, 0},
      {{.gain = 200}, &effect_param::mf_difftor, 50},
      {{.gain = 200, .faces = 1}, &effect_param::mf_difftor, 40},
      {{}, &effect_param::tone_length, 11},
      {{.gain = 1e30f}, &effect_param::tone_length, 1},
      {{}, &effect_param::ai_intensity, 84},
      {{.mode = 424, .gain = 50}, &effect_param::ai_intensity, 85},
      {{.mode = 424, .gain = 50, .faces = 1}, &effect_param::ai_intensity, 95},
      {{.mode = 488}, &effect_param::curve_highlight, -30},
      {{.mode = 488}, &effect_param::red_mask_strength, 1},
      {{.mode = 492, .asked = asked}, &effect_param::red_mask_strength, 10},
      {{.mode = 492, .asked = asked}, &effect_param::curve_highlight, 4},
      {{.asked = asked}, &effect_param::ai_face_intensity, 10},
      {{.mode = 391, .lux = 449}, &effect_param::saturation, 0},
      {{.mode = 391, .lux = 455}, &effect_param::saturation, -10},
      {{.mode = 424, .lux = 479}, &effect_param::saturation, -40},
      {{.mode = 424, .lux = 700}, &effect_param::saturation, -50},
      {{.scene = 5, .asked = asked}, &effect_param::sharpness_bgr, 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tuningFor(c.conditions).*c.field, c.expected) << "case " << &c - cases;
  }
  EXPECT_EQ(tuningFor({}).fEVBase, 1);
  EXPECT_EQ(tuningFor({.mode = 325}).low_awb_switch, 1);
}

}  // namespace
}  // namespace zephyl
