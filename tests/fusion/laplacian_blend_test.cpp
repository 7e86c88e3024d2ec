#include "fusion/laplacian_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/black_halo.h"
#include "fusion/collapse_adjuster.h"
#include "runstate/stop_watch.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

using Planes = std::vector<zvk::Mat>;

Planes randomPlanes(int count, cv::Size size, int high, int seed) {
  Planes planes;
  for (int i = 0; i < count; ++i)
    planes.push_back(owned(randomImage(size, CV_16SC1, 0, high, seed + i)));
  return planes;
}

cv::Mat weightedSum(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights) {
  cv::Mat_<int> sum(images[0].size(), 0);
  for (size_t i = 0; i < images.size(); ++i) {
    sum += cv::Mat_<int>(images[i]).mul(cv::Mat_<int>(weights[i](cv::Rect({}, sum.size()))));
  }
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
  return clamp ? cv::Mat(cv::min(cv::max(level, 0), kWhite14)) : level;
}

std::vector<cv::Mat> copies(const Planes& planes) {
  std::vector<cv::Mat> result;
  for (const zvk::Mat& plane : planes) result.push_back(cvView(plane).clone());
  return result;
}

TEST(LaplacianBlend, EqualsWholeLevelBlendingBelowTheAdjustedLevels) {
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

// Flat frames, of which only the brightest has weight. The strip is long enough for levels 3 to 8
// to be adjusted; levels 6 to 8 also get the portrait step.
struct FlatBlend {
  double run() const {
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

double afterBlends(double value, int blends) { return value * std::pow(255.0 / 256, blends); }

TEST(Collapse, TuningShapesTheBase) {
  const ScopedRun run(1533);
  const double neutral = afterBlends(12000, 9);
  EXPECT_NEAR((FlatBlend{12000}.run()), neutral, 4);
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
    const double expected = 100 + 6 * lift * kWhite14;
    EXPECT_NEAR(shadows.run(), afterBlends(expected, 6), 8) << ispGain;
  }
}

TEST(Collapse, PullsPortraitAndSkyTowardsTheReference) {
  ScopedRun run(1533);
  FlatBlend portrait{.brightest = 4000, .reference = 2000, .portrait = true};
  EXPECT_NEAR(portrait.run(), afterBlends(2000, 4), 4);
  portrait.effect.bright_ness_portrait = 50;
  EXPECT_NEAR(portrait.run(), afterBlends(kWhite14 * (1 - std::pow(1 - 2000.0 / kWhite14, 1.7)), 4),
              4);
  // Where the brightest frame is near white the step lets go.
  EXPECT_GT((FlatBlend{.brightest = 16000, .reference = 8000, .portrait = true}.run()), 13000);

  // The sky's base always comes from the reference; a dark sky on every level, if switched on.
  const FlatBlend sky{.brightest = 8000, .reference = 4000, .sky = true};
  const double baseOnly = afterBlends(4000 + 4000 / 256.0, 7);
  EXPECT_NEAR(sky.run(), baseOnly, 4);
  run.param.enable_skyseg = run.param.enable_skylum = 1;
  EXPECT_NEAR(sky.run(), baseOnly, 4);
  run.param.ai_work_mode = 1;
  EXPECT_NEAR(sky.run(), afterBlends(4000, 1), 1);
}

TEST(Collapse, PortraitFixSparesAPortraitThatIsBrighterAlready) {
  const struct {
    int mode, level, expected;
  } cases[] = {{0, 2000, (127 * 4000 + 129 * 2000) / 256},
               {8201, 2000, (39 * 4000 + 217 * 2000) / 256},
               {0, 4200, (127 * 4000 + 129 * 4200) / 256},
               {0, 4220, 4220}};
  for (const auto& c : cases) {
    const ScopedRun run(c.mode);
    const zvk::Mat level = filled({4, 4}, CV_16SC1, c.level);
    portrait_ref_blend(filled({4, 4}, CV_16SC1, 4000), level, filled({4, 4}, CV_16SC1, 8192),
                       rectangleMask({4, 4}, {0, 0, 2, 4}), 14);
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
  const double overshoot = (15400.0 / kWhite14 - 0.9) / 1.33;
  EXPECT_NEAR(measured.gain, 1 - std::pow(0.01, 0.8) - std::pow(overshoot, 0.9), 1e-5);
  EXPECT_NEAR(measured.lift, std::pow(0.01, 1.2) * kWhite14, 1e-3);
}

TEST(Collapse, SoftensDarkDetailAndDampsHalos) {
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
    const zvk::Mat level = pyramids.fused[c.level] = filled(size, CV_16SC1, 1000);
    const zvk::Mat finer = pyramids.fused[c.level - 1] = filled(size, CV_16SC1, -1000);
    pyramids.halo[c.level - 1] = rectangleMask(size, {0, 0, 1, 1});
    const zvk::Mat detail = filled(size, CV_16SC1, 500);
    detail.at<int16_t>(0, 0) = -500;

    StopWatch watch;
    const effect_param effect{.curve_highlight = -30};
    CollapseAdjuster(pyramids, 14, false, effect, watch).adjust(c.level, detail);
    EXPECT_NEAR(level.at<int16_t>(0, 0) - level.at<int16_t>(0, 1), 500 * (1 - c.kept), 2);
    EXPECT_NEAR(finer.at<int16_t>(0, 0), -1000 * (1 - std::pow(0.03, 0.9)), 1);
    EXPECT_EQ(finer.at<int16_t>(0, 1), -1000);
  }
}

TEST(BlackHalo, MarksEdgesOfImageAndWeightOutsideThePortrait) {
  const cv::Size size(40, 40);
  const zvk::Mat image = filled(size, CV_16SC1, 1000);
  const zvk::Mat weight = filled(size, CV_16SC1, 1000);
  cvView(image).colRange(20, 40).setTo(1000 + 101 * 64);
  cvView(weight)(cv::Rect(20, 0, 20, 30)).setTo(1000 + 41 * 64);

  BlendPyramids pyramids;
  pyramids.images = pyramids.weights = {4, Pyramid(5)};
  pyramids.fused = pyramids.portrait = Pyramid(5);
  pyramids.images[2][2] = image;
  pyramids.weights[2][2] = weight;
  pyramids.portrait[3] = rectangleMask({20, 20}, {0, 0, 20, 2});
  const Pyramid halo = buildBlackHaloPyramid(pyramids, 14);
  EXPECT_EQ(halo[2].at<uint8_t>(22, 20), 255 * 2 / 5);
  EXPECT_EQ(halo[2].at<uint8_t>(22, 25), 0);
  EXPECT_EQ(halo[2].at<uint8_t>(35, 20), 0) << "the weight is even there";
  EXPECT_EQ(halo[2].at<uint8_t>(2, 20), 0) << "inside the portrait";
  EXPECT_GT(halo[4].at<uint8_t>(5, 5), 17);
}

}  // namespace
}  // namespace zephyl::test
