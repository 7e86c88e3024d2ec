/*
 * Finds the settings record of a camera mode in a constant table and turns the offset rule named
 * in such a record into a number. The mode, the gains and the lux index are globals read anew on
 * each call, so they must be set before. The records have static storage, so references to them
 * stay valid.
 */
#include "fusion/mode_settings.h"

#include <algorithm>
#include <array>

#include "imgcore/numeric.h"
#include "runstate/globals.h"

namespace zephyl {
namespace {

using enum CurveOffset;

struct ModeRule {
  std::array<int, 3> modes;  // unused places are 0
  ModeSettings settings;
};

constexpr PortraitHold kGentleHold{.level = 160, .sigma = 24, .strength = 0.5f};
constexpr ShadowLift kWideLift{.level = 176, .levelWithPortrait = 224, .sigma = 64};
constexpr ModeSettings kDefaultSettings{};

// A field that a row does not name keeps its default, also inside a nested record: modes 400 and
// 401 change one level of the lift and keep the other and the sigma. The portrait offset defaults
// to the row's own offset, so mode 383 uses -20 for both, whereas mode 424 changes only the
// portrait one. The first matching row wins, so a mode belongs in one row only.
constexpr ModeRule kModeRules[] = {
    {{383},
     {.offset = kMinus20,
      .darkestSigma = 12,
      .secondDarkestSigma = 42,
      .smoothingWithPortrait = 0}},
    {{400, 401}, {.offset = kNone, .smoothing = 7, .lift = {.levelWithPortrait = 164}}},
    {{421, 422, 423}, {.offset = kNone, .smoothing = 7}},
    {{424}, {.offsetWithPortrait = kNone, .ghostHighlightLevelFollowsLux = true}},
    {{427, 440},
     {.smoothingWithPortrait = 3,
      .portraitHold = kGentleHold,
      .shallowPortraitPyramid = true,
      .faintPortraitFix = true,
      .lift = kWideLift}},
    {{451},
     {.portraitHold = kGentleHold,
      .shallowPortraitPyramid = true,
      .faintPortraitFix = true,
      .lift = kWideLift}},
    {{465}, {.restoresPortraitBrightness = true}},
    {{479, 12314, 12329}, {.portraitHold = kGentleHold, .ghostPullsLuma = false}},
    {{484, 12318},
     {.ghostPullsLuma = false, .ghostSparesShadows = true, .highGainHighlightShare = 0.025}},
    {{488, 1493}, {.ghostPullsLuma = false, .ghostSparesShadows = true}},
    {{1173, 1174, 1175}, {.offset = kByLowTotalGain, .smoothingWithPortrait = 0}},
    {{1391, 1424}, {.offset = kByTotalGain, .smoothingWithPortrait = 0}},
    {{1421},
     {.offset = kSteeplyByIspGain, .smoothingWithPortrait = 0, .brightPortraitTable = true}},
    {{1422}, {.brightPortraitTable = true}},
    {{1427}, {.offset = kSteeplyByIspGain, .smoothingWithPortrait = 0}},
    {{1466},
     {.offsetWithPortrait = kNone,
      .portraitHold = kGentleHold,
      .shallowPortraitPyramid = true,
      .faintPortraitFix = true,
      .lift = {.sigma = 8}}},
    {{8201},
     {.portraitHold = kGentleHold,
      .faintPortraitFix = true,
      .lift = {.levelWithPortrait = 224},
      .ghostPull = 0.5f,
      .ghostEvFloor = -6.0f}},
    {{9476}, {.offsetWithPortrait = kPlus20, .smoothingWithPortrait = 0}},
    {{12309},
     {.offset = kByLuxIndex,
      .smoothingWithPortrait = 0,
      .ghostPullsLuma = false,
      .ghostSparesShadows = true}},
};

// Below the starting point of a rule the offset is negative and becomes 0, so these rules never
// move the curves backwards.
int limitedOffset(float offset, int limit) {
  return std::clamp(saturateCast<int>(offset), 0, limit);
}

}  // namespace

const ModeSettings& settingsOfMode(int cameraMode) {
  // Mode 0 must not reach the search, where it would match the zeros that fill unused places and
  // get the settings of the first row.
  if (cameraMode == 0) return kDefaultSettings;
  for (const ModeRule& rule : kModeRules) {
    if (std::ranges::find(rule.modes, cameraMode) != rule.modes.end()) return rule.settings;
  }
  return kDefaultSettings;
}

const ModeSettings& currentModeSettings() { return settingsOfMode(GlobalCameraMode); }

int curveOffset(CurveOffset rule) {
  switch (rule) {
    case kByIspGain:
      // A gain of 9 gives 10, and the limit of 30 is reached at a gain of 17.
      return limitedOffset((GlobalIspGain - 5.0f) * 2.5f, 30);
    case kSteeplyByIspGain:
      // The same start with a steeper slope: a gain of 9 gives 32, and 80 is reached at 15.
      return limitedOffset((GlobalIspGain - 5.0f) * 8.0f, 80);
    case kByTotalGain:
      if (GlobalTotalGain < 100) return 0;
      if (GlobalTotalGain < 150) return 10;
      return GlobalTotalGain < 200 ? 20 : 30;
    case kByLowTotalGain:
      // Starts at a gain of 120: 150 gives 10, and 360 reaches the limit of 80.
      return limitedOffset((GlobalLowTotalGain - 120.0f) / 3.0f, 80);
    case kByLuxIndex:
      // Runs the other way from the gain rules: the offset shrinks in steps as the index rises.
      if (GlobalLuxIndex < 360) return 20;
      return GlobalLuxIndex < 380 ? 10 : 0;
    case kMinus20:
      return -20;
    case kPlus20:
      return 20;
    // Listed instead of a default label, so that a compiler can warn when a new rule has no case.
    case kNone:
      break;
  }
  return 0;
}

}  // namespace zephyl
