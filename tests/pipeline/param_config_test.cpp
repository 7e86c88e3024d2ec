/*
 * Runs config_vq_param on hand-built parameters and compares both of its results: the tuning
 * record it fills and the strengths it writes back into the caller's myVqParam. Conditions holds
 * the inputs of one case, and tuningFor turns them into a record, while the write-back and
 * full-copy tests call the function directly because they need the parameter object or a prefilled
 * record. The light level travels through GlobalLuxIndex instead of an argument, so it has to be
 * set before the call; nothing restores it, so a new test must set its own.
 */
#include "pipeline/param_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "runstate/globals.h"

namespace zephyl {
namespace {

// The defaults are a plain case: no faces, scene 0, and an all-zero request, which leaves the
// strengths to be derived from the gain. Rows name only what they change, and designated
// initializers must follow the declaration order, so reordering these members breaks the tables
// below.
struct Conditions {
  int mode = 1173;
  float gain = 12;
  int lux = 400;
  int faces = 0;
  int scene = 0;
  VqEffectParam asked = {};
};

// Returns the record alone. The parameter object dies here, and with it the strengths written back
// into myVqParam, so a test of those has to build its own.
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
  // Worked rows: gain 16 gives 2 * 16 + 70 = 102, capped at 100, and gain 4 gives 78. Mode 424 at
  // gain 50 without faces gives 0.5 * 50 + 60 = 85; a face raises the base to 80, and 105 is
  // capped at 95. Gain 1e30 is far beyond the range of int, so it must be bounded before any
  // conversion for the tone length to end at 1.
  const struct {
    Conditions conditions;
    // A pointer to member lets a row pick the one int32_t field it checks, so rows about different
    // fields share a table.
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
    // The operator .* binds more loosely than the dot, so c.field is read first and then applied
    // to the returned record. The pointer difference gives the row's index for the message.
    EXPECT_EQ(tuningFor(c.conditions).*c.field, c.expected) << "case " << &c - cases;
  }
  // With nothing asked for, the EV base is the default 100, stored in the record as 100 / 100.
  EXPECT_EQ(tuningFor({}).fEVBase, 1);
  EXPECT_EQ(tuningFor({.mode = 325}).low_awb_switch, 1);
}

// Conditions and the strengths the capture ends with: the gain's defaults where none were asked
// for, the caller's (or the table's) otherwise, and the sharp scene's sharpness over either.
TEST(Tuning, WritesTheDefaultsOfTheGainBack) {
  const VqEffectParam asked = {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Fields in order: use_outer_param, brightness, shadow, mid, highlight, contrast, tone
  // contrast, tone length, denoise, portrait, face, sharpness, EV base.
  const struct {
    // Outside the highlight modes the three intensities fit g / 3 + 80, truncated and capped at
    // 95: gain 35 gives 91.67, so 91, and gain 60 gives 95. The highlight modes change only the
    // first of the three. A face count of -1 gives the same 85 as one face in mode 424, so the
    // rule turns on zero or nonzero, not on a positive count.
    Conditions conditions;
    VqEffectParam expected;
  } cases[] = {
      {{}, {0, 0, 0, 0, 0, 0, 20, 11, 84, 84, 84, 0, 100}},
      {{.gain = 32.5f}, {0, 0, 0, 0, 0, 0, 20, 2, 90, 90, 90, 0, 100}},
      {{.gain = 35}, {0, 0, 0, 0, 0, 0, 20, 1, 91, 91, 91, 0, 100}},
      {{.gain = 60}, {0, 0, 0, 0, 0, 0, 20, 1, 95, 95, 95, 0, 100}},
      {{.mode = 489, .gain = 10}, {0, 0, 0, 0, 0, 0, 20, 11, 83, 83, 83, 0, 100}},
      {{.mode = 424, .gain = 50}, {0, 0, 0, 0, -30, 0, 20, 1, 85, 95, 95, 0, 100}},
      {{.mode = 424, .gain = 10}, {0, 0, 0, 0, -30, 0, 20, 11, 65, 83, 83, 0, 100}},
      {{.mode = 424, .gain = 10, .faces = 1}, {0, 0, 0, 0, -30, 0, 20, 11, 85, 83, 83, 0, 100}},
      {{.mode = 424, .gain = 10, .faces = -1}, {0, 0, 0, 0, -30, 0, 20, 11, 85, 83, 83, 0, 100}},
      {{.mode = 424, .gain = 40}, {0, 0, 0, 0, -30, 0, 20, 1, 80, 93, 93, 0, 100}},
      {{.mode = 488, .gain = 40}, {0, 0, 0, 0, -30, 0, 20, 1, 95, 93, 93, 0, 100}},
      {{.scene = 5}, {0, 0, 0, 0, 0, 0, 20, 11, 84, 84, 84, 60, 100}},
      {{.scene = 4}, {0, 0, 0, 0, 0, 0, 20, 11, 84, 84, 84, 0, 100}},
      {{.mode = 424, .asked = asked}, asked},
      {{.mode = 492, .scene = 5, .asked = asked}, {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60, 12}},
  };
  for (const auto& c : cases) {
    // Built afresh for each row, since the call overwrites myVqParam and a reused object would
    // carry one row's results into the next as a request.
    DUSKW_Param param;
    param.cameraMode = c.conditions.mode;
    param.vqFaceInfo.lFaceNum = c.conditions.faces;
    param.scene_mode = c.conditions.scene;
    param.myVqParam = c.conditions.asked;
    GlobalLuxIndex = c.conditions.lux;
    effect_param tuning;
    config_vq_param(&param, &tuning, c.conditions.gain);
    EXPECT_EQ(param.myVqParam, c.expected) << "case " << &c - cases;
  }
  // The five highlight modes, with faces and without, at gain 10: 0.5g + 80, except 424 alone.
  for (const int mode : {325, 391, 424, 488, 492}) {
    for (const int faces : {0, 1}) {
      const effect_param tuning = tuningFor({.mode = mode, .gain = 10, .faces = faces});
      // Gain 10 gives 5 + 80 = 85, and 5 + 60 = 65 for mode 424 without faces; both stay below the
      // cap of 95, so the base shows.
      EXPECT_EQ(tuning.ai_intensity, mode == 424 && !faces ? 65 : 85) << mode << " " << faces;
      EXPECT_EQ(tuning.curve_highlight, -30) << mode;
    }
  }
}

// Every word of the tuning record, from strengths that differ from each other.
TEST(Tuning, CopiesEveryStrengthIntoItsWord) {
  DUSKW_Param param;
  param.cameraMode = 1533;
  // Brightness is -1 so that it differs from the leading flag of 1 and shows that the sign
  // survives the copy.
  param.myVqParam = {1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  param.ev_offset = -1.5f;
  GlobalLuxIndex = 700;
  effect_param t;
  // These words are expected to come out as 0, so they start at 99: a word the function failed to
  // write would show.
  t.raw_sharp_strength = t.reserved_b = t.bright_ness_portrait = 99;
  config_vq_param(&param, &t, 37);
  const std::vector<int64_t> words = {t.bright_ness,       t.bright_ness_portrait,
                                      t.curve_shadow,      t.curve_mid,
                                      t.curve_highlight,   t.curve_contrast,
                                      t.tone_contrast,     t.tone_length,
                                      t.ai_intensity,      t.ai_portrait_intensity,
                                      t.ai_face_intensity, t.ai_intensity_low,
                                      t.mf_noisevar,       t.mf_difftor,
                                      t.sharpness,         t.raw_sharp_strength,
                                      t.sharpness_bgr,     t.reserved_b,
                                      t.low_awb_switch,    t.red_mask_strength,
                                      t.saturation};
  // Gain 37: 2g + 70 = 144 caps at 100, 0.5g + 25 = 43.5, (37 - 24) / 3 = 4.33 without faces.
  EXPECT_EQ(words, (std::vector<int64_t>{-1,  0,  2, 3,  4, 5,  6, 7, 8, 9, 10,
                                         100, 43, 4, 11, 0, 11, 0, 0, 1, 0}));
  // The quotient is taken in double and then narrowed, and the comparison is exact, so the
  // expected value has to be computed in the same way.
  EXPECT_EQ(t.fEVBase, static_cast<float>(12 / 100.0));
  EXPECT_EQ(t.ev_offset, -1.5f);
}

// The gain's own words, where each bound and step shows: a step of one in the offsets of the
// tolerance moves it only where the division crosses a whole number.
TEST(Tuning, GainWordsTruncateAndCap) {
  // Without faces the tolerance is (g - 24) / 3, held between 0 and 50: 26.9 gives 0.97, so 0, and
  // 27 gives 1. With faces it fits (g - 32) / 3 with a cap of 40: 34 gives 0, 35 gives 1, and 148
  // gives 38.67, so 38. The noise word is 0.5g + 25, so 149 gives 99.5, cut to 99, and 150 reaches
  // the cap of 100.
  const struct {
    float gain;
    int faces;
    int low, noise, tolerance;
  } cases[] = {
      {0, 0, 70, 25, 0},      {0, 1, 70, 25, 0},      {4, 0, 78, 27, 0},
      {14.5f, 0, 99, 32, 0},  {15, 0, 100, 32, 0},    {27, 0, 100, 38, 1},
      {26.9f, 0, 100, 38, 0}, {34, 1, 100, 42, 0},    {35, 1, 100, 42, 1},
      {149, 0, 100, 99, 41},  {150, 0, 100, 100, 42}, {176, 0, 100, 100, 50},
      {179, 0, 100, 100, 50}, {152, 1, 100, 100, 40}, {160, 1, 100, 100, 40},
      {148, 1, 100, 99, 38},
  };
  for (const auto& c : cases) {
    const effect_param t = tuningFor({.gain = c.gain, .faces = c.faces});
    EXPECT_EQ(t.ai_intensity_low, c.low) << c.gain << " " << c.faces;
    EXPECT_EQ(t.mf_noisevar, c.noise) << c.gain << " " << c.faces;
    EXPECT_EQ(t.mf_difftor, c.tolerance) << c.gain << " " << c.faces;
  }
}

// Colour steps of the low-exposure modes, and the lux bands of the two desaturating ones.
TEST(Tuning, LowExposureModesAndTheirLuxBands) {
  for (const int mode : {325, 391, 424, 492, 488, 451, 465, 1533, 1173}) {
    // Mode 488 shares the -30 highlight with these four modes but not their colour settings, so
    // the two groups must not be merged.
    const bool low = mode == 325 || mode == 391 || mode == 424 || mode == 492;
    const effect_param t = tuningFor({.mode = mode, .lux = 300});
    EXPECT_EQ(t.low_awb_switch, low ? 1 : 0) << mode;
    EXPECT_EQ(t.red_mask_strength, low ? 10 : 1) << mode;
  }
  // Mode 391 drops by 10 at 450 and again every 10 lux down to -50 at 490; mode 424 starts at 400
  // with steps of 20 and reaches -50 at 480. Rows sit on both sides of band edges to catch an
  // off-by-one. The INT32 extremes demand that the band be found without overflow: subtracting 450
  // from INT32_MIN would not fit an int.
  const struct {
    int mode, lux, saturation;
  } cases[] = {
      {391, INT32_MIN, 0}, {391, 449, 0},   {391, 450, -10}, {391, 459, -10}, {391, 460, -20},
      {391, 479, -30},     {391, 480, -40}, {391, 489, -40}, {391, 490, -50}, {391, INT32_MAX, -50},
      {424, 399, 0},       {424, 400, -10}, {424, 419, -10}, {424, 420, -20}, {424, 440, -30},
      {424, 460, -40},     {424, 479, -40}, {424, 480, -50}, {325, 700, 0},   {492, 700, 0},
      {451, 700, 0},       {465, 700, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tuningFor({.mode = c.mode, .lux = c.lux}).saturation, c.saturation)
        << c.mode << " " << c.lux;
  }
}

}  // namespace
}  // namespace zephyl
