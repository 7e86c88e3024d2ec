/*
 * Turns the capture's mode, faces, total gain and lux index into the tuning values that the later
 * steps read. config_vq_param first settles the strengths in param->myVqParam, the caller's own or
 * those of defaultStrengths, then copies them into the output beside values worked out from gain
 * and mode. Rule tables keyed by camera mode supply the exceptions. GlobalLuxIndex has to be set
 * before the call, because the saturation depends on it.
 */
#include "pipeline/param_config.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

constexpr int kSharpSceneMode = 5;
constexpr int kSharpSceneSharpness = 60;

// Modes whose defaults hold the highlights down, and let the denoising grow faster with the gain.
struct HighlightRule {
  int32_t mode;
  float denoiseWithFaces, denoiseWithoutFaces;  // at gain 0
};
constexpr HighlightRule kHighlightRules[] = {
    {325, 80, 80}, {391, 80, 80}, {424, 80, 60}, {488, 80, 80}, {492, 80, 80}};

// Modes that give the darkest bracket a white balance of its own, and a stronger red mask.
constexpr int32_t kLowExposureColourModes[] = {325, 391, 424, 492};

// Modes that take colour away in the dark: 10 points from `firstLux`, and 10 more for every
// `luxStep`, up to 50.
struct DesaturationRule {
  int32_t mode;
  int firstLux, luxStep;
};
constexpr DesaturationRule kDesaturationRules[] = {{391, 450, 10}, {424, 400, 20}};

// Bounds the value from above only; a negative one passes through, so callers that can't use it
// must raise it themselves.
int truncateAtMost(float value, int highest) {
  return std::min(saturateCast<int32_t>(value), highest);
}

VqEffectParam defaultStrengths(int32_t mode, float gain, bool hasFaces) {
  constexpr int kMostDenoising = 95;
  // Gain 30 gives 90, and the cap of 95 is reached at 45.
  const int denoising = truncateAtMost(gain / 3 + 80, kMostDenoising);
  // The tone length shrinks as the gain rises but stays at 1 or more: gain 20 gives 15 - 8 = 7,
  // and from 35 on it is 1.
  VqEffectParam strengths{.lToneContrast = 20,
                          .lToneLength = 15 - truncateAtMost(2 * gain / 5, 14),
                          .lPurelux = denoising,
                          .lPureluxPortrait = denoising,
                          .lPureluxFace = denoising,
                          .lEVBase = 100};
  // Replaces the general denoising but not the portrait and face strengths. From a base of 80 it
  // reaches 95 at gain 30 instead of 45; mode 424 without faces starts at 60, so gain 10 gives 65.
  if (const HighlightRule* rule = findModeRule(mode, kHighlightRules)) {
    const float base = hasFaces ? rule->denoiseWithFaces : rule->denoiseWithoutFaces;
    strengths.lCurveHighlight = -30;
    strengths.lPurelux = truncateAtMost(0.5f * gain + base, kMostDenoising);
  }
  return strengths;
}

// Gives 0, no change, for modes without a rule and below the rule's first lux index.
int saturationFor(int32_t mode, int lux) {
  const DesaturationRule* rule = findModeRule(mode, kDesaturationRules);
  if (!rule || lux < rule->firstLux) return 0;
  // The integer division makes steps: for mode 391, 450 gives -10, 465 gives -20, and 490 or more
  // gives -50.
  return -10 * std::min((lux - rule->firstLux) / rule->luxStep + 1, 5);
}

void logTuning(const VqEffectParam& strengths, const effect_param& e) {
  const auto line = [](const char* name, int value) { logAt(kLogCalls, "%s = %d", name, value); };
  line("use_outer_param", static_cast<int>(strengths.use_outer_param));
  line("ai_intensity_low", e.ai_intensity_low);
  line("mf_noisevar", e.mf_noisevar);
  line("mf_difftor", e.mf_difftor);
  line("bright_ness", e.bright_ness);
  line("curve_shadow", e.curve_shadow);
  line("curve_mid", e.curve_mid);
  line("curve_highlight", e.curve_highlight);
  line("curve_contrast", e.curve_contrast);
  line("tone_contrast", e.tone_contrast);
  line("tone_length", e.tone_length);
  line("ai_intensity", e.ai_intensity);
  line("ai_portrait_intensity", e.ai_portrait_intensity);
  line("ai_face_intensity", e.ai_face_intensity);
  line("sharpness", e.sharpness);
  logAt(kLogCalls, "fEVBase = %f", e.fEVBase);
  line("sharpness_bgr", e.sharpness_bgr);
  line("saturation", e.saturation);
  line("bright_ness_portrait", e.bright_ness_portrait);
  logAt(kLogCalls, "ev_offset = %f", e.ev_offset);
}

}  // namespace

Status config_vq_param(DUSKW_Param* param, effect_param* out, float totalGain) {
  const int32_t mode = param->cameraMode;
  const bool hasFaces = param->vqFaceInfo.lFaceNum != 0;
  VqEffectParam& strengths = param->myVqParam;
  // `strengths` refers into `param`, so the defaults are stored there and replace whatever the
  // caller had left in it.
  if (!strengths.use_outer_param) strengths = defaultStrengths(mode, totalGain, hasFaces);
  // Set after the defaults, so this scene overrides the sharpness of a caller's own strengths too;
  // both sharpness outputs take it.
  if (param->scene_mode == kSharpSceneMode) strengths.lSharpness = kSharpSceneSharpness;

  // Gain 62 with faces and 54 without both give 10, so faces get the lower tolerance at equal
  // gain. Low gains make it negative, and it is raised to 0 where it is stored.
  const int tolerance = hasFaces ? truncateAtMost((totalGain - 32) / 3, 40)
                                 : truncateAtMost((totalGain - 24) / 3, 50);
  // Switches the separate white balance on and raises the red mask from 1 to 10 together. Among
  // the gain-driven values below, ai_intensity_low reaches its cap of 100 at gain 15 and
  // mf_noisevar at 150.
  const bool lowExposureColour = isModeIn(mode, kLowExposureColourModes);
  *out = {.bright_ness = strengths.lBrightness,
          .curve_shadow = strengths.lCurveShadow,
          .curve_mid = strengths.lCurveMid,
          .curve_highlight = strengths.lCurveHighlight,
          .curve_contrast = strengths.lCurveContrast,
          .tone_contrast = strengths.lToneContrast,
          .tone_length = strengths.lToneLength,
          .ai_intensity = strengths.lPurelux,
          .ai_portrait_intensity = strengths.lPureluxPortrait,
          .ai_face_intensity = strengths.lPureluxFace,
          .ai_intensity_low = truncateAtMost(2 * totalGain + 70, 100),
          .mf_noisevar = truncateAtMost(0.5f * totalGain + 25, 100),
          .mf_difftor = std::max(tolerance, 0),
          .sharpness = strengths.lSharpness,
          .sharpness_bgr = strengths.lSharpness,
          .fEVBase = static_cast<float>(strengths.lEVBase) / 100,
          .low_awb_switch = lowExposureColour,
          .red_mask_strength = lowExposureColour ? 10 : 1,
          .saturation = saturationFor(mode, GlobalLuxIndex),
          .ev_offset = param->ev_offset};
  // Logged last, so the lines show the values after the defaults, the scene's override and the
  // caps.
  logTuning(strengths, *out);
  return kOk;
}

}  // namespace zephyl
