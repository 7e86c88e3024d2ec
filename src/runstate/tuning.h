// The look of one capture: the strengths that the caller or the built-in tables ask for, and the
// tuning record that the pipeline derives from them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl {

// The strengths are those of OuterEffectParam (zephyl.h).
struct VqEffectParam {
  int64_t use_outer_param = 0;  // 0: nothing was asked for, the pipeline takes its defaults
  int32_t lBrightness = 0;
  int32_t lCurveShadow = 0;
  int32_t lCurveMid = 0;
  int32_t lCurveHighlight = 0;
  int32_t lCurveContrast = 0;
  int32_t lToneContrast = 0;
  int32_t lToneLength = 0;
  int32_t lPurelux = 0;
  int32_t lPureluxPortrait = 0;
  int32_t lPureluxFace = 0;
  int32_t lSharpness = 0;
  int32_t lEVBase = 0;

  bool operator==(const VqEffectParam&) const = default;
};

struct effect_param {
  int32_t bright_ness = 0;
  int32_t bright_ness_portrait = 0;
  int32_t curve_shadow = 0;
  int32_t curve_mid = 0;
  int32_t curve_highlight = 0;
  int32_t curve_contrast = 0;
  int32_t tone_contrast = 0;
  int32_t tone_length = 0;
  int32_t ai_intensity = 0;  // these four: per cent of the neural denoising that is kept
  int32_t ai_portrait_intensity = 0;
  int32_t ai_face_intensity = 0;
  int32_t ai_intensity_low = 0;  // in the darker bracket
  int32_t mf_noisevar = 0;
  int32_t mf_difftor = 0;
  int32_t sharpness = 0;
  int32_t raw_sharp_strength = 0;
  int32_t sharpness_bgr = 0;
  int32_t reserved_b = 0;
  float fEVBase = 0;           // stops by which the shadows' synthetic bracket is brightened
  int64_t low_awb_switch = 0;  // the darkest bracket gets a white balance of its own
  int32_t red_mask_strength = 0;
  int32_t saturation = 0;  // -100 to 100
  float ev_offset = 0;     // exposure compensation, in stops
};
static_assert(offsetof(effect_param, low_awb_switch) == 20 * 4);
static_assert(offsetof(effect_param, ev_offset) == 24 * 4);

}  // namespace zephyl
