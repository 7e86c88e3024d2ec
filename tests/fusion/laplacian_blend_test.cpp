/*
 * Checks the pyramid blend of weighted frames in three ways: against a plain blend written with
 * OpenCV, against closed formulas on flat frames, and against a per-pixel model of one adjusted
 * level. The plain blend holds only where no level is adjusted, so its sizes are chosen to stay
 * clear of that. The other tests drive the adjustments through tuning values, masks and the global
 * run settings, which a scoped run object sets up before the blend. In the adjustments the frame
 * order matters: index 2 is the reference and index 3 the brightest.
 */
#include "fusion/laplacian_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/black_halo.h"
#include "fusion/collapse_adjuster.h"
#include "fusion/level_arithmetic.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

using Planes = std::vector<zvk::Mat>;

// Each plane has its own seed, so callers space their seeds by ten to keep one set from repeating
// planes of another.
Planes randomPlanes(int count, cv::Size size, int high, int seed) {
  Planes planes;
  for (int i = 0; i < count; ++i)
    planes.push_back(owned(randomImage(size, CV_16SC1, 0, high, seed + i)));
  return planes;
}

cv::Mat weightedSum(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights) {
  cv::Mat_<int> sum(images[0].size(), 0);
  for (size_t i = 0; i < images.size(); ++i) {
    // Sums in 32 bits, since one product of 14-bit values already exceeds 16. The weight is
    // cropped for chroma: 43 columns halve to 22 where the plane has 21.
    sum += cv::Mat_<int>(images[i]).mul(cv::Mat_<int>(weights[i](cv::Rect({}, sum.size()))));
  }
  // The shift rounds towards minus infinity, so -1 stays -1 and does not become 0; the blend has
  // to round the same way to match exactly.
  for (int& value : sum) value >>= 14;
  return cv::Mat_<int16_t>(sum);
}

// The blend without its adjustments, on whole levels.
cv::Mat plainBlend(std::vector<cv::Mat> images, std::vector<cv::Mat> weights, int levels,
                   bool clamp) {
  if (levels == 1) return weightedSum(images, weights);
  std::vector<cv::Mat> details(images.size()), coarse(images.size()), coarseWeights(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    cv::pyrDown(images[i], coarse[i]);
    cv::pyrDown(weights[i], coarseWeights[i]);
    cv::pyrUp(coarse[i], details[i], images[i].size());
    details[i] = images[i] - details[i];
  }
  cv::Mat level;
  cv::pyrUp(plainBlend(coarse, coarseWeights, levels - 1, clamp), level, images[0].size());
  level += weightedSum(details, weights);
  // Clamping happens on each level on the way up and not once at the end, as a clipped coarse
  // level can change the finer ones.
  return clamp ? cv::Mat(cv::min(cv::max(level, 0), kWhite14)) : level;
}

std::vector<cv::Mat> copies(const Planes& planes) {
  std::vector<cv::Mat> result;
  for (const zvk::Mat& plane : planes) result.push_back(cvView(plane).clone());
  return result;
}

TEST(LaplacianBlend, EqualsWholeLevelBlendingBelowTheAdjustedLevels) {
  // Adjustments start at level 3 and need more than 100 pixels, and 67 x 65 is only 9 x 9 there.
  // 403 x 353 would be 51 x 45, but a reduction of 6 cuts its ten levels to four, so level 3 is
  // the base itself, which is not adjusted. Mode 1466 with a portrait mask takes one level less, 7
  // in place of 8.
  const struct {
    cv::Size size;
    int frames, levels, reduction;
    bool clamp;
    int mode = 0;
  } cases[] = {{{2, 2}, 2, 2, 0, true},         {{5, 5}, 3, 4, 0, true},
               {{1, 7}, 4, 4, 0, true},         {{67, 65}, 4, 8, 0, false},
               {{67, 65}, 4, 7, 0, true, 1466}, {{403, 353}, 4, 4, 6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ScopedRun run(c.mode);
    const Planes images = randomPlanes(c.frames, c.size, kWhite14, 1);
    // The weights of a pixel add up to about full scale on average but can reach nearly twice
    // that, so some sums leave the range and the clamp matters.
    const Planes weights = randomPlanes(c.frames, c.size, 2 * kWhite14 / c.frames, 11);
    const std::vector<cv::Mat> originalWeights = copies(weights);
    const zvk::Mat mask = filled({9, 9}, CV_8UC1, 255);

    zvk::Mat fused;
    Laplacianblending(images, weights, fused, mask, mask, {}, {}, {}, {}, 14, c.clamp, c.reduction,
                      {});
    EXPECT_EQ(maxDifference(cvView(fused),
                            plainBlend(copies(images), originalWeights, c.levels, c.clamp)),
              0);
    for (int i = 0; i < c.frames; ++i)
      EXPECT_EQ(maxDifference(cvView(weights[i]), originalWeights[i]), 0);
  }
}

TEST(LaplacianBlend, BlendsChromaByTheHalfSizeWeights) {
  const Planes weights = randomPlanes(3, {43, 30}, 5000, 1);
  const Planes u = randomPlanes(3, {21, 15}, kWhite14, 11);
  const Planes v = randomPlanes(3, {21, 15}, kWhite14, 21);
  const Planes fused = randomPlanes(2, {21, 15}, 1, 1);
  zvk::Mat luma;
  Laplacianblending(weights, weights, luma, {}, {}, u, v, fused[0], fused[1], 14, true, 0, {});

  std::vector<cv::Mat> halves = copies(weights);
  for (cv::Mat& half : halves) cv::pyrDown(half, half);
  EXPECT_EQ(maxDifference(cvView(fused[0]), weightedSum(copies(u), halves)), 0);
  EXPECT_EQ(maxDifference(cvView(fused[1]), weightedSum(copies(v), halves)), 0);
}

TEST(LaplacianBlend, ChromaNeedsBothPlanes) {
  const Planes weights = randomPlanes(3, {42, 30}, 5000, 1);
  const Planes u = randomPlanes(3, {21, 15}, kWhite14, 11);
  const zvk::Mat fusedU = filled({21, 15}, CV_16SC1, 7), fusedV = filled({21, 15}, CV_16SC1, 7);
  zvk::Mat luma;
  // With the V frames missing, U is not blended either, and both outputs keep their 7.
  Laplacianblending(weights, weights, luma, {}, {}, u, {}, fusedU, fusedV, 14, true, 0, {});
  EXPECT_EQ(cv::countNonZero(cvView(fusedU) != 7), 0);
  EXPECT_EQ(cv::countNonZero(cvView(fusedV) != 7), 0);
}

TEST(LaplacianBlend, ElementWiseOperationsSaturate) {
  const struct {
    int a, b, difference, sum;
    int weightedSum;  // of a and b, each weighted by 2^14
  } cases[] = {{32767, -1, 32767, 32766, 32766},
               {-32768, 1, -32768, -32767, -32767},
               {30000, 10000, 20000, 32767, 32767},
               {-30000, -10000, -20000, -32768, -32768},
               {-3, 1, -4, -2, -2}};
  for (const auto& c : cases) {
    const zvk::Mat a = filled({9, 2}, CV_16SC1, c.a), b = filled({9, 2}, CV_16SC1, c.b);
    zvk::Mat difference, sum;
    calc_diff_image16s(a, b, difference);
    calc_add_image16s(a, b, sum);
    const zvk::Mat weightedSum = filled({9, 2}, CV_16SC1, 0);
    // 8192 with a shift of 13 weighs each input by exactly one, so the third result is a + b,
    // saturated: 30000 + 10000 gives 32767.
    const zvk::Mat full = filled({9, 2}, CV_16SC1, 16384 / 2);
    calc_mul_image16s({a, b}, {full, full}, weightedSum, 13);
    // Column 8 is the one left over when a row of nine is taken eight at a time, and it must agree
    // with column 0.
    for (const int x : {0, 8}) {
      EXPECT_EQ((std::array<int, 3>{difference.at<int16_t>(1, x), sum.at<int16_t>(1, x),
                                    weightedSum.at<int16_t>(1, x)}),
                (std::array<int, 3>{c.difference, c.sum, c.weightedSum}))
          << c.a << ", " << c.b;
    }
  }
}

// The number of levels shows in the collapse's log: two levels below the count.
TEST(LaplacianBlend, CountsLevelsDownToOnePixel) {
  // Halving rounds up and the longer side counts: 128 takes 8 levels to reach one pixel, so the
  // top is 6, while 129 goes by 65, 33, 17, 9, 5, 3 and 2 and takes 9. Mode 1466 drops a level
  // only when there is a portrait mask.
  const struct {
    cv::Size size;
    int mode;
    bool portrait;
    int top;
  } cases[] = {{{128, 104}, 0, false, 6},
               {{129, 104}, 0, false, 7},
               {{104, 256}, 0, false, 7},
               {{129, 104}, 1466, false, 7},
               {{129, 104}, 1466, true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ScopedRun run(c.mode);
    setLogLevel(kLogSteps);
    const LogCapture log;
    const Planes images = randomPlanes(4, c.size, kWhite14, 1);
    zvk::Mat fused;
    testing::internal::CaptureStdout();  // the step timer's lines
    Laplacianblending(images, images, fused, c.portrait ? filled({8, 8}, CV_8UC1, 255) : zvk::Mat(),
                      {}, {}, {}, {}, {}, 14, true, 0, {});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.count("maxlevel=" + std::to_string(c.top) + ",level=03"), 1);
  }
}

// Flat frames, of which only the brightest has weight. The strip is long enough for levels 3 to 8
// to be adjusted; levels 6 to 8 also get the portrait step.
struct FlatBlend {
  double run() const {
    // 25856 is 101 times 256, so level 8 is 101 x 1, just over the 100 pixels an adjusted level
    // must exceed, and level 9 with 51 is left alone.
    const cv::Size size(25'856, 2);
    const zvk::Mat none = filled(size, CV_16SC1, 0);
    const zvk::Mat inside = filled({4, 4}, CV_8UC1, 255);
    zvk::Mat fused;
    Laplacianblending(
        {none, none, filled(size, CV_16SC1, reference), filled(size, CV_16SC1, brightest)},
        {none, none, none, filled(size, CV_16SC1, kWhite14)}, fused, portrait ? inside : zvk::Mat(),
        sky ? inside : zvk::Mat(), {}, {}, {}, {}, 14, true, 0, effect);
    return cv::mean(cvView(fused))[0];
  }

  int brightest;
  int reference = 0;
  effect_param effect = {};
  bool portrait = false;
  bool sky = false;
};

// The integer blends weigh their two sides by 255 in all but divide by 256, so each loses 1/256 of
// the value even when both sides are equal: 12000 becomes 11953.
double afterBlends(double value, int blends) { return value * std::pow(255.0 / 256, blends); }

TEST(Collapse, TuningShapesTheBase) {
  const ScopedRun run(1533);
  // Nine blends: one for lift and scale on each of levels 3 to 8, and one for the portrait step on
  // levels 6 to 8, which runs at zero strength without a mask.
  const double neutral = afterBlends(12000, 9);
  EXPECT_NEAR((FlatBlend{12000}.run()), neutral, 4);
  // A highlight setting of -30 acts like a measured overshoot of 0.03 and scales each of the six
  // levels by about 0.957. The value stays above 128 in eight bits throughout, so the shadow table
  // lets the scale apply in full.
  EXPECT_NEAR((FlatBlend{.brightest = 12000, .effect = {.curve_highlight = -30}}.run()),
              neutral * std::pow(1 - std::pow(0.03, 0.9), 6), 8);

  // The three curves act once, in this order.
  const double lifted = std::sqrt(neutral / kWhite14);
  const double brightened = 1 - std::pow(1 - lifted, 1 / 1.7);
  EXPECT_NEAR((FlatBlend{.brightest = 12000,
                         .effect = {.bright_ness = -50, .curve_mid = 100, .curve_contrast = 40}}
                   .run()),
              kWhite14 * (brightened + 0.2 * (brightened - 0.5)), 6);

  // Shadows gain a little on each level, and less the noisier the run.
  const FlatBlend shadows{.brightest = 100, .effect = {.curve_shadow = 20}};
  for (const auto& [ispGain, lift] :
       {std::pair{1.0f, std::pow(0.02, 1.2)}, {5.0f, 0.001}, {10.0f, 0.0}}) {
    GlobalIspGain = ispGain;
    // Each of the six levels adds the lift: 0.02 to the power 1.2, or the cap set by the ISP gain,
    // times white. Values this dark get none of the scale, as the table's weight is zero there.
    // Six blends only approximate the loss, because later lifts pass through fewer; the tolerance
    // covers the rest.
    const double expected = 100 + 6 * lift * kWhite14;
    EXPECT_NEAR(shadows.run(), afterBlends(expected, 6), 8) << ispGain;
  }
}

TEST(Collapse, PullsPortraitAndSkyTowardsTheReference) {
  ScopedRun run(1533);
  FlatBlend portrait{.brightest = 4000, .reference = 2000, .portrait = true};
  // At full mask the portrait step replaces the level by the reference, so only the step on level
  // 6 and the blends on levels 5, 4 and 3 count.
  EXPECT_NEAR(portrait.run(), afterBlends(2000, 4), 4);
  portrait.effect.bright_ness_portrait = 50;
  // The portrait curve works on the reference before it is blended in: 2000 becomes about 3250,
  // then takes the same four losses.
  EXPECT_NEAR(portrait.run(), afterBlends(kWhite14 * (1 - std::pow(1 - 2000.0 / kWhite14, 1.7)), 4),
              4);
  // Where the brightest frame is near white the step lets go.
  EXPECT_GT((FlatBlend{.brightest = 16000, .reference = 8000, .portrait = true}.run()), 13000);

  // The sky's base always comes from the reference; a dark sky on every level, if switched on.
  const FlatBlend sky{.brightest = 8000, .reference = 4000, .sky = true};
  // A mask of 255 leaves 1/256 of the 8000 beside the reference, which gives 4015.6 on level 8.
  // Two blends each on levels 7 and 6 and one each on 5, 4 and 3 follow, seven in all.
  const double baseOnly = afterBlends(4000 + 4000 / 256.0, 7);
  EXPECT_NEAR(sky.run(), baseOnly, 4);
  run.param.enable_skyseg = run.param.enable_skylum = 1;
  EXPECT_NEAR(sky.run(), baseOnly, 4);
  // The two switches alone changed nothing. With this one as well, the reference is blended in at
  // full weight as the last step on level 3, so only that step's own loss remains.
  run.param.ai_work_mode = 1;
  EXPECT_NEAR(sky.run(), afterBlends(4000, 1), 1);
}

TEST(Collapse, PortraitFixSparesAPortraitThatIsBrighterAlready) {
  // A mask of 33 is measured and blended; one of 32 only blended, so with nothing measured the
  // level stays.
  const struct {
    int mode, level, expected, inside = 255;
  } cases[] = {
      {0, 2000, (127 * 4000 + 129 * 2000) / 256},    {8201, 2000, (39 * 4000 + 217 * 2000) / 256},
      {0, 4200, (127 * 4000 + 129 * 4200) / 256},    {0, 4220, 4220},
      {0, 2000, (16 * 4000 + 240 * 2000) / 256, 33}, {0, 2000, 2000, 32}};
  for (const auto& c : cases) {
    const ScopedRun run(c.mode);
    const zvk::Mat level = filled({4, 4}, CV_16SC1, c.level);
    const zvk::Mat mask = rectangleMask({4, 4}, {0, 0, 2, 4});
    cvView(mask).setTo(c.inside, cvView(mask));
    portrait_ref_blend(filled({4, 4}, CV_16SC1, 4000), level, filled({4, 4}, CV_16SC1, 8192), mask,
                       14);
    EXPECT_EQ(level.at<int16_t>(0, 0), c.expected);
    EXPECT_EQ(level.at<int16_t>(0, 3), c.level);
  }
}

TEST(Collapse, MeasuresUndershootAndOvershoot) {
  const ScopedRun run(0);
  const zvk::Mat level = filled({10, 10}, CV_16SC1, 5000);
  level.at<int16_t>(0, 0) = -1;
  level.at<int16_t>(0, 1) = 15400;
  const LevelGain measured = calc_level_gain(level, {}, 14);
  // The excess over 0.9 of white is averaged over the highlights alone, here one pixel, and not
  // over all 100. It comes to 0.03 and, like the undershoot of 1 in 100, lies below the cap of
  // 0.05.
  const double overshoot = (15400.0 / kWhite14 - 0.9) / 1.33;
  EXPECT_NEAR(measured.gain, 1 - std::pow(0.01, 0.8) - std::pow(overshoot, 0.9), 1e-5);
  EXPECT_NEAR(measured.lift, std::pow(0.01, 1.2) * kWhite14, 1e-3);
}

TEST(Collapse, SoftensDarkDetailAndDampsHalos) {
  // kept is the share of darkening detail that remains. With 13 levels it rises from 0.8 on level
  // 3 to 1 on level 7, so level 5 keeps 0.8 + 0.2 * 2 / 4 = 0.9; with 9 levels the ramp ends on
  // level 3 itself. An ISP gain of 6 raises the start to 0.9, and 7 to 1.
  const struct {
    int levels, level;
    float ispGain;
    double kept;
  } cases[] = {{9, 3, 1, 0.8}, {9, 4, 1, 1}, {13, 3, 6, 0.9}, {13, 5, 1, 0.9}, {13, 3, 7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " of " << c.levels);
    const ScopedRun run(0, c.ispGain);
    const cv::Size size(11, 10);
    BlendPyramids pyramids;
    pyramids.images = pyramids.weights = {4, Pyramid(c.levels, filled(size, CV_16SC1, 0))};
    pyramids.fused = pyramids.portrait = pyramids.sky = pyramids.halo = Pyramid(c.levels);
    // level and finer share their pixels with the pyramid's entries, so they show what adjust
    // writes.
    const zvk::Mat level = pyramids.fused[c.level] = filled(size, CV_16SC1, 1000);
    const zvk::Mat finer = pyramids.fused[c.level - 1] = filled(size, CV_16SC1, -1000);
    pyramids.halo[c.level - 1] = rectangleMask(size, {0, 0, 1, 1});
    const zvk::Mat detail = filled(size, CV_16SC1, 500);
    detail.at<int16_t>(0, 0) = -500;

    StopWatch watch;
    const effect_param effect{.curve_highlight = -30};
    CollapseAdjuster(pyramids, 14, false, effect, watch).adjust(c.level, detail);
    // The level already contains its detail, so at 0.8 the pixel with -500 goes from 1000 to 1100.
    // Comparing it with its neighbour cancels the blend's own loss.
    EXPECT_NEAR(level.at<int16_t>(0, 0) - level.at<int16_t>(0, 1), 500 * (1 - c.kept), 2);
    EXPECT_NEAR(finer.at<int16_t>(0, 0), -1000 * (1 - std::pow(0.03, 0.9)), 1);
    EXPECT_EQ(finer.at<int16_t>(0, 1), -1000);
  }
}

// There is no factor 2 in the exponent, so the value falls to 1/e at one width from the centre.
float gauss(int x, float width) { return std::exp(-(x / width) * (x / width)); }

// One setting of the exact test. brightReference raises the reference's lower bound, so that its
// sum over the portrait tends to exceed the level's, as the portrait fix requires.
struct AdjustCase {
  int levels, level, mode;
  float ispGain;
  bool portrait, sky, skyLuma, brightReference;
};

// One adjusted level written out from its rules, on copies: the level's statistics, the lift and
// scale blended by the shadow table, the tuning curves on the first adjusted level, the portrait
// step, the portrait fix, the two sky blends and the damping of the finer level's halos.
void adjustByTheRules(const AdjustCase& c, const effect_param& effect, cv::Mat_<int16_t>& level,
                      cv::Mat_<int16_t>& finer, const cv::Mat_<int16_t>& detail,
                      const cv::Mat_<int16_t>& reference, const cv::Mat_<int16_t>& brightest,
                      const cv::Mat_<int16_t>& referenceWeight, const cv::Mat& portrait,
                      const cv::Mat& sky, const cv::Mat& halo) {
  constexpr int kBits = 14, kMax = kWhite14, kShift = kBits - 8, kFirst = 3;
  const int k = c.level, top = c.levels - 2;
  const float isp = c.ispGain;

  double negatives = 0, excess = 0, highlights = 0;
  for (const int16_t v : level) {
    negatives += v < 0;
    if (v > 0.9 * kMax) {
      excess += v - 0.9 * kMax;
      ++highlights;
    }
  }
  const double neg = negatives / static_cast<double>(level.total());
  // The 0.01 keeps the division defined when no pixel is a highlight.
  const double hi = excess / (1.33 * kMax * highlights + 0.01);
  // Only the measured share is capped at 0.05; the tuning value is added afterwards and may pass
  // it. The outer bound keeps a negative setting from giving a negative base, for which these
  // powers are undefined.
  const double base = std::max(std::min(neg, 0.05) + 0.001 * effect.curve_shadow, 0.0);
  const auto fa = static_cast<float>(
      1 - std::pow(base, 0.8) -
      std::pow(std::max(std::min(hi, 0.05) - 0.001 * effect.curve_highlight, 0.0), 0.9));
  const auto fb = static_cast<float>(std::min(std::pow(base, 1.2), isp < 5    ? 0.01
                                                                   : isp < 10 ? 0.001
                                                                              : 0.0) *
                                     kMax);
  // Fixed point with 12 fraction bits, rounded by the added half, so a factor of 1 is 4096. fa and
  // fb are float up to here because another precision could shift a final value by one.
  const auto faQ = static_cast<int64_t>(static_cast<double>(fa) * 4096 + 0.5);
  const auto fbQ = static_cast<int64_t>(static_cast<double>(fb) * 4096 + 0.5);

  const bool wide = c.mode == 427 || c.mode == 440 || c.mode == 451;
  const bool shallow = wide || c.mode == 1466;
  const bool faint = shallow || c.mode == 8201;
  int liftCentre = c.portrait ? 196 : 128;
  if (wide) liftCentre = c.portrait ? 224 : 176;
  if (c.mode == 8201 && c.portrait) liftCentre = 224;
  const float liftWidth = wide ? 90.50967f : c.mode == 1466 ? 11.313708f : 39.59798f;
  const bool brightTable = c.mode == 1421 || c.mode == 1422;
  int portraitCentre = 128;
  // The centre has no jump at either bound: 6.4 * 5 + 64 is 96, and a gain of 10 would give 128.
  // The bright table runs from 112 to 128.
  if (isp < 5)
    portraitCentre = brightTable ? 112 : 96;
  else if (isp < 10)
    portraitCentre = static_cast<int>(brightTable ? 3.2 * isp + 96 : 6.4 * isp + 64);

  const ToneTables tones = calc_tone_tables(effect, kBits);
  // Last level whose dark detail is softened. In short pyramids this is level 3, and the ramp's
  // division by l4 - kFirst, then zero, is never reached because k equals kFirst.
  const int l4 = std::max(top - 4, kFirst);
  const float least = isp < 5 ? 0.8f : isp < 7 ? 0.1f * isp + 0.3f : 1.0f;
  const bool portraitStep = k > kFirst + (shallow ? 3 : 2);
  const auto level8 = [](int v) { return std::clamp(v >> kShift, 0, 255); };
  for (int y = 0; y < level.rows; ++y) {
    for (int x = 0; x < level.cols; ++x) {
      int r = level(y, x);
      const int d = detail(y, x), p = c.portrait ? portrait.at<uint8_t>(y, x) : 0;
      if (k <= l4 && d < 0) {
        const float keep = k == kFirst ? least
                                       : least + (1 - least) * static_cast<float>(k - kFirst) /
                                                     static_cast<float>(l4 - kFirst);
        r = static_cast<int>(keep * static_cast<float>(d) + static_cast<float>(r - d));
      }
      const int c1 = std::clamp(static_cast<int>(static_cast<float>(r) + fb), 0, kMax);
      const int64_t scaled = faQ * r + fbQ;
      const int c2 = scaled < 0 ? 0 : static_cast<int>(std::min<int64_t>(scaled >> 12, kMax));
      const int l1 = level8(c1);
      // Dark pixels get a weight near 0 and keep the lift alone; bright ones get 255 and take lift
      // and scale.
      int alpha =
          static_cast<int>((l1 < liftCentre ? gauss(l1 - liftCentre, liftWidth) : 1.0f) * 255);
      // Mask 0 has to skip this, since 255 * 255 >> 8 is 254 and would weaken the scale outside
      // the portrait. At mask 255 the scale drops out.
      if (p != 0) alpha = ((255 - p) * alpha) >> 8;
      r = ((255 - alpha) * c1 + alpha * c2 + 128) >> 8;
      if (k == kFirst) r = std::min<int>(kMax, tones.contrast[tones.brightness[tones.midTone[r]]]);
      if (portraitStep) {
        const int l3 = level8(brightest(y, x));
        const float table = l3 < portraitCentre ? 1.0f : gauss(l3 - portraitCentre, 90.50967f);
        const int beta = std::clamp(static_cast<int>(table * static_cast<float>(p)), 0, 255);
        r = ((255 - beta) * r +
             beta * tones.portraitBrightness[std::clamp<int>(reference(y, x), 0, kMax)] + 128) >>
            8;
      }
      level(y, x) = static_cast<int16_t>(r);
    }
  }

  // Needs a pass of its own after the loop above, because it compares sums over the adjusted
  // pixels before changing them.
  if (c.portrait && k >= 5) {
    double g = 0, sum = 0;
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        if (portrait.at<uint8_t>(y, x) <= 32) continue;
        g += reference(y, x);
        sum += level(y, x);
      }
    }
    if (0.95 * sum < g) {
      for (int y = 0; y < level.rows; ++y) {
        for (int x = 0; x < level.cols; ++x) {
          const int p = portrait.at<uint8_t>(y, x);
          if (p < 2) continue;
          const int w = referenceWeight(y, x);
          const int m = faint ? ((w >> kShift) * 3 + p) >> 4 : (w * p) >> kBits;
          level(y, x) = static_cast<int16_t>((m * reference(y, x) + (256 - m) * level(y, x)) >> 8);
        }
      }
    }
  }
  if (c.sky && c.skyLuma) {
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        const int g = reference(y, x), l = std::clamp(g >> 6, 0, 255);
        const float table = l < 96 ? 1.0f : gauss(l - 96, 31.112698f);
        const auto a = static_cast<int>(table * static_cast<float>(sky.at<uint8_t>(y, x)));
        level(y, x) = static_cast<int16_t>(((255 - a) * level(y, x) + a * g + 128) >> 8);
      }
    }
  }
  // fa in units of white, yet shifted by 14 bits below, so even fa = 1 shrinks the detail very
  // slightly.
  const auto damping = static_cast<int>(fa * static_cast<float>(kMax));
  if (c.sky && k >= 8) {
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        const int s = sky.at<uint8_t>(y, x);
        if (s >= 5)
          level(y, x) = static_cast<int16_t>((reference(y, x) * s + (256 - s) * level(y, x)) >> 8);
      }
    }
  }
  for (int y = 0; y < finer.rows; ++y) {
    for (int x = 0; x < finer.cols; ++x) {
      if (halo.at<uint8_t>(y, x) >= 17) {
        finer(y, x) = cv::saturate_cast<int16_t>((int64_t{finer(y, x)} * damping) >> kBits);
      }
    }
  }
}

// Textured levels, with shares of negatives and of highlights that the statistics do not clip,
// darkening detail, every mask value and the thresholds of the masks on both sides; on the first
// adjusted level (and the only one of a short pyramid), on one in the middle of the dark detail's
// ramp, on portrait levels of each depth and on the sky's base level; in modes with their own
// tables and ISP gains on both sides of each of their bounds.
TEST(Collapse, AdjustsALevelByItsRulesExactly) {
  const AdjustCase cases[] = {
      {9, 3, 0, 1, false, false, false, false},    {9, 3, 0, 1, true, true, true, false},
      {5, 3, 0, 6, false, false, false, false},    {13, 5, 0, 6.5f, true, false, false, true},
      {13, 6, 0, 4.9f, true, false, false, false}, {13, 6, 427, 5, true, false, false, true},
      {13, 7, 427, 9.9f, true, true, true, true},  {13, 8, 0, 10, true, true, false, false},
      {13, 6, 1421, 7, true, false, false, false}, {13, 6, 1466, 2, true, false, false, true},
      {13, 5, 8201, 12, true, false, false, true}, {10, 8, 0, 7, false, true, true, false}};
  const effect_param effect{.bright_ness = 30,
                            .bright_ness_portrait = 25,
                            .curve_shadow = 20,
                            .curve_mid = 40,
                            .curve_highlight = -30,
                            .curve_contrast = 20};
  int seed = 40;
  for (const AdjustCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " of " << c.levels << ", mode "
                                    << c.mode << ", ISP gain " << c.ispGain);
    ScopedRun run(c.mode, c.ispGain);
    run.param.enable_skyseg = 1;
    run.param.ai_work_mode = run.param.enable_skylum = c.skyLuma;
    const cv::Size size(37, 29);
    const auto random = [&](int low, int high, int type = CV_16SC1) {
      return randomImage(size, type, low, high, ++seed);
    };
    // About 1.9 % of these values are negative. The block of 32 among 1073 pixels brings the share
    // to roughly 4.8 %, under the cap of 5 %, so the measured count itself decides the result.
    cv::Mat_<int16_t> level = random(-300, 15800);
    level(cv::Rect(0, 0, 4, 8)).setTo(-1200);  // about 3 % below black
    level(cv::Rect(4, 0, 4, 2)).setTo(16300);
    cv::Mat_<int16_t> finer = random(-3000, 3000), detail = random(-600, 400);
    const cv::Mat_<int16_t> reference = random(c.brightReference ? 9000 : 0, 16383);
    const cv::Mat_<int16_t> brightest = random(0, 16383), weight = random(0, 16383);
    cv::Mat portrait = random(0, 256, CV_8UC1), sky = random(0, 256, CV_8UC1);
    cv::Mat halo = random(0, 40, CV_8UC1);
    // These pixels sit on both sides of the thresholds: 1 and 2, then 32 and 33 for the portrait,
    // 4 and 5 for the sky, 16 and 17 for the halo.
    portrait(cv::Rect(10, 10, 8, 8)).setTo(0);
    sky(cv::Rect(20, 10, 8, 8)).setTo(4);
    portrait.at<uint8_t>(0, 20) = 1;
    portrait.at<uint8_t>(0, 21) = 2;
    portrait.at<uint8_t>(0, 22) = 32;
    portrait.at<uint8_t>(0, 23) = 33;
    sky.at<uint8_t>(0, 24) = 5;
    halo.at<uint8_t>(0, 25) = 16;
    halo.at<uint8_t>(0, 26) = 17;

    BlendPyramids pyramids;
    pyramids.images = pyramids.weights = {4, Pyramid(c.levels, filled(size, CV_16SC1, 0))};
    pyramids.fused = pyramids.portrait = pyramids.sky = pyramids.halo = Pyramid(c.levels);
    pyramids.images[2][c.level] = owned(reference);
    pyramids.images[3][c.level] = owned(brightest);
    pyramids.weights[2][c.level] = owned(weight);
    pyramids.fused[c.level] = owned(level);
    pyramids.fused[c.level - 1] = owned(finer);
    pyramids.halo[c.level - 1] = owned(halo);
    if (c.portrait) pyramids.portrait[c.level] = owned(portrait);
    if (c.sky) pyramids.sky[c.level] = owned(sky);

    StopWatch watch;
    CollapseAdjuster(pyramids, 14, c.portrait, effect, watch).adjust(c.level, owned(detail));
    adjustByTheRules(c, effect, level, finer, detail, reference, brightest, weight, portrait, sky,
                     halo);
    EXPECT_EQ(maxDifference(cvView(pyramids.fused[c.level]), level), 0);
    EXPECT_EQ(maxDifference(cvView(pyramids.fused[c.level - 1]), finer), 0);
  }

  // Levels finer than the third, and those of 100 pixels or fewer, are not adjusted.
  const ScopedRun run(0);
  BlendPyramids pyramids;
  pyramids.images = pyramids.weights = {4, Pyramid(6)};
  pyramids.fused = pyramids.portrait = pyramids.sky = pyramids.halo = Pyramid(6);
  // Level 2 has enough pixels and is refused for its index alone; level 4 has exactly 100, one too
  // few.
  pyramids.fused[2] = pyramids.fused[3] = filled({101, 1}, CV_16SC1, 0);
  pyramids.fused[4] = filled({10, 10}, CV_16SC1, 0);
  StopWatch watch;
  const CollapseAdjuster adjuster(pyramids, 14, false, {}, watch);
  EXPECT_FALSE(adjuster.adjusts(2));
  EXPECT_TRUE(adjuster.adjusts(3));
  EXPECT_FALSE(adjuster.adjusts(4));
}

TEST(BlackHalo, MarksEdgesOfImageAndWeightOutsideThePortrait) {
  const cv::Size size(40, 40);
  const zvk::Mat image = filled(size, CV_16SC1, 1000);
  const zvk::Mat weight = filled(size, CV_16SC1, 1000);
  // In eight bits 1000 is 15 and the bright side 116, a step of 101. The weight steps from 15 to
  // 56, by 41, and only in its upper 30 rows.
  cvView(image).colRange(20, 40).setTo(1000 + 101 * 64);
  cvView(weight)(cv::Rect(20, 0, 20, 30)).setTo(1000 + 41 * 64);

  BlendPyramids pyramids;
  pyramids.images = pyramids.weights = {4, Pyramid(5)};
  pyramids.fused = pyramids.portrait = Pyramid(5);
  pyramids.images[2][2] = image;
  pyramids.weights[2][2] = weight;
  // The portrait is given one level coarser, so its two rows cover rows 0 to 3 of level 2.
  pyramids.portrait[3] = rectangleMask({20, 20}, {0, 0, 20, 2});
  const Pyramid halo = buildBlackHaloPyramid(pyramids, 14);
  // Image and weight both have an edge at column 20. The mark there is 102 and not 255, and five
  // columns further on nothing is left of it.
  EXPECT_EQ(halo[2].at<uint8_t>(22, 20), 255 * 2 / 5);
  EXPECT_EQ(halo[2].at<uint8_t>(22, 25), 0);
  EXPECT_EQ(halo[2].at<uint8_t>(35, 20), 0) << "the weight is even there";
  EXPECT_EQ(halo[2].at<uint8_t>(2, 20), 0) << "inside the portrait";
  // Column 20 of level 2 is column 5 of level 4: the mark carries over to coarser levels and stays
  // above 17, the value from which damping applies.
  EXPECT_GT(halo[4].at<uint8_t>(5, 5), 17);
}

}  // namespace
}  // namespace zephyl::test
