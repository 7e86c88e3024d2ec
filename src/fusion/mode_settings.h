// What the camera mode changes in deghosting, fusion and tone mapping.
//
// Every rule that depends on the mode is a field of one record, and one table gives the record of
// each mode. A mode that the table does not list gets the defaults written here.
#pragma once

namespace zephyl {

// How far the weight curves move towards the highlights, which favours the brighter frames.
enum class CurveOffset {
  kByIspGain,
  kSteeplyByIspGain,
  kByTotalGain,
  kByLowTotalGain,
  kByLuxIndex,
  kMinus20,
  kNone,
  kPlus20,
};

// Which portrait pixels are taken from the reference frame: those up to an 8-bit level, fading out
// above it.
struct PortraitHold {
  int level = 196;
  float sigma = 28;
  float strength = 1.0f;
};

// The 8-bit level from which the collapse scales a pixel instead of only lifting it, and the width
// of the hand-over below that level.
struct ShadowLift {
  int level = 128;
  int levelWithPortrait = 196;
  float sigma = 28;
};

// The share of clipped pixels above which a ghost is a highlight ghost.
inline constexpr double kHighlightShare = 0.005;

struct ModeSettings {
  // Weight masks. A smoothing is the side of a box filter, or 0 for none.
  CurveOffset offset = CurveOffset::kByIspGain;
  CurveOffset offsetWithPortrait = offset;
  float darkestSigma = 28;
  float secondDarkestSigma = 28;
  int smoothing = 0;
  int smoothingWithPortrait = 7;
  PortraitHold portraitHold = {};

  // Collapse of the pyramid.
  bool shallowPortraitPyramid =
      false;                         // one level fewer, and a portrait step from one level higher
  bool brightPortraitTable = false;  // the portrait step reaches brighter pixels at low ISP gain
  bool faintPortraitFix = false;     // the portrait fix blends by a quarter at most
  ShadowLift lift = {};

  // Highlight ghosts after the blend.
  bool ghostPullsLuma = true;
  bool ghostSparesShadows = false;  // no pull where the darkest frame holds little but noise
  float ghostPull = 1.0f;

  // Local tone mapping.
  bool restoresPortraitBrightness = false;

  // Single-scale ghost detection.
  float ghostEvFloor = -4.0f;                       // darker frames are not compared
  double highGainHighlightShare = kHighlightShare;  // replaces it from a total gain of 128 on
  bool ghostHighlightLevelFollowsLux = false;
};

const ModeSettings& settingsOfMode(int cameraMode);

// The settings of the run's camera mode.
const ModeSettings& currentModeSettings();

// The offset in 8-bit levels that a rule gives for the run's gains and lux index: -20 to 80.
int curveOffset(CurveOffset rule);

}  // namespace zephyl
