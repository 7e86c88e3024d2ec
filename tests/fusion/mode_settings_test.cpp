/*
 * Pins the per-mode settings from two sides. EXPECT_MODES scans modes 0 to 12999 and compares the
 * complete list of modes that meet a condition with the expected one, so a rule that leaks into
 * another mode fails just like one that goes missing. The second test puts a mode, gain and lux
 * index in place and checks the numbers curveOffset makes of the two offset rules.
 */
#include "fusion/mode_settings.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace zephyl::test {
namespace {

using Modes = std::vector<int>;

// The table lists the rules of each mode; the test reads it the other way, the modes of each rule.
#define EXPECT_MODES(condition, ...)                      \
  do {                                                    \
    Modes modes;                                          \
    for (int mode = 0; mode < 13000; ++mode) {            \
      const ModeSettings& s = settingsOfMode(mode);       \
      if (condition) modes.push_back(mode);               \
    }                                                     \
    EXPECT_EQ(modes, (Modes{__VA_ARGS__})) << #condition; \
  } while (false)

// Each condition reads the settings as s. Modes are gathered in rising order, so the lists must be
// sorted too.
TEST(ModeSettings, EachRuleHoldsInExactlyItsModes) {
  EXPECT_MODES(s.darkestSigma != 28 || s.secondDarkestSigma != 28, 383);
  EXPECT_MODES(s.smoothing == 7, 400, 401, 421, 422, 423);
  EXPECT_MODES(s.smoothingWithPortrait == 0, 383, 1173, 1174, 1175, 1391, 1421, 1424, 1427, 9476,
               12309);
  EXPECT_MODES(s.smoothingWithPortrait == 3, 427, 440);
  EXPECT_MODES(s.offsetWithPortrait != s.offset, 424, 1466, 9476);
  EXPECT_MODES(s.portraitHold.level == 160, 427, 440, 451, 479, 1466, 8201, 12314, 12329);
  EXPECT_MODES(s.shallowPortraitPyramid, 427, 440, 451, 1466);
  EXPECT_MODES(s.faintPortraitFix, 427, 440, 451, 1466, 8201);
  EXPECT_MODES(s.brightPortraitTable, 1421, 1422);
  EXPECT_MODES(s.lift.level == 176 && s.lift.sigma == 64, 427, 440, 451);
  EXPECT_MODES(s.lift.levelWithPortrait == 224, 427, 440, 451, 8201);
  EXPECT_MODES(s.lift.levelWithPortrait == 164, 400, 401);
  EXPECT_MODES(s.lift.sigma == 8, 1466);
  EXPECT_MODES(!s.ghostPullsLuma, 479, 484, 488, 1493, 12309, 12314, 12318, 12329);
  EXPECT_MODES(s.ghostSparesShadows, 484, 488, 1493, 12309, 12318);
  EXPECT_MODES(s.ghostPull != 1 || s.ghostEvFloor != -4, 8201);
  EXPECT_MODES(s.restoresPortraitBrightness, 465);
  // The comparison is with the double 0.025; a field narrowed to float would equal it in no mode.
  EXPECT_MODES(s.highGainHighlightShare == 0.025, 484, 12318);
  EXPECT_MODES(s.ghostHighlightLevelFollowsLux, 424);
}

TEST(ModeSettings, CurveOffsetsFollowTheRun) {
  // Close pairs pin where a step lies and which side owns the border: mode 1391 gives 0 at 99 and
  // 10 at 100, and mode 12309 falls from 20 at 359 to 10 at 360.
  const struct {
    int mode;
    float gain;  // serves as every gain and as the lux index
    int offset;
    int offsetWithPortrait;
  } cases[] = {{1533, 4, 0, 0},      {1533, 8, 7, 7},      {1533, 9, 10, 10}, {1533, 50, 30, 30},
               {383, 8, -20, -20},   {1174, 150, 10, 10},  {401, 8, 0, 0},    {422, 8, 0, 0},
               {424, 8, 7, 0},       {1466, 8, 7, 0},      {9476, 8, 7, 20},  {1173, 100, 0, 0},
               {1174, 152, 10, 10},  {1175, 999, 80, 80},  {1391, 99, 0, 0},  {1391, 100, 10, 10},
               {1424, 150, 20, 20},  {1424, 200, 30, 30},  {1421, 8, 24, 24}, {1427, 50, 80, 80},
               {12309, 359, 20, 20}, {12309, 360, 10, 10}, {12309, 380, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " at " << c.gain);
    const ScopedRun run(c.mode, c.gain);
    // curveOffset is handed just the rule, so the gains and the lux index have to be set before it
    // is called.
    GlobalTotalGain = GlobalLowTotalGain = c.gain;
    GlobalLuxIndex = static_cast<int>(c.gain);
    EXPECT_EQ(curveOffset(currentModeSettings().offset), c.offset);
    EXPECT_EQ(curveOffset(currentModeSettings().offsetWithPortrait), c.offsetWithPortrait);
  }
}

}  // namespace
}  // namespace zephyl::test
