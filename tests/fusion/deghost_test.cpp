#include "fusion/deghost.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/colour_masks.h"
#include "fusion/ghost_difference.h"
#include "fusion/ghost_weights.h"
#include "support/pictures.h"
#include "support/platform_spy.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

const cv::Size kThumb(161, 120);
const cv::Rect kObject(40, 30, 40, 40);

enum Detector { kSingleScale, kPyramid };

// Two thumbnails; the second is the reference.
struct Pair {
  explicit Pair(int level = 100)
      : frame(kThumb, CV_8UC1, level), reference(kThumb, CV_8UC1, level) {}

  Status detect(Detector detector, int refId = 1) {
    const std::vector<zvk::Mat> thumbs = {zvk::zvkView(frame), zvk::zvkView(reference)};
    highlightPixels = 0;
    if (detector == kSingleScale) {
      return calc_ghost_area(thumbs, {ev, 0}, {crop, crop}, ghosts, highlights, refId, gain);
    }
    return calc_ghost_area_pyramid(thumbs, thumbs, {ev, 0}, {crop, crop}, ghosts, highlights, refId,
                                   &highlightPixels, gain);
  }

  static double share(const zvk::Mat& mask, cv::Rect area = {{}, kThumb}) {
    return cv::countNonZero(cvView(mask)(area)) / static_cast<double>(area.area());
  }

  bool finds(Detector detector, cv::Rect area = kObject) {
    EXPECT_EQ(detect(detector), kOk);
    return share(ghosts, area) > 0.9;
  }

  cv::Mat frame, reference;
  float ev = -2;
  float gain = 16;
  OvraRect crop{0, 0, kThumb.width, kThumb.height};
  zvk::Mat ghosts, highlights;
  int highlightPixels = 0;
};

class Deghost : public testing::TestWithParam<Detector> {};
INSTANTIATE_TEST_SUITE_P(BothDetectors, Deghost, testing::Values(kSingleScale, kPyramid));

cv::Mat thumbnailOf(const Frame& frame, const Camera& camera) {
  cv::Mat mean;
  cv::resize(frame.raw, mean, kThumb, 0, 0, cv::INTER_AREA);
  mean.convertTo(mean, CV_32F, std::exp2(-frame.shot.ev),
                 -camera.blackLevel * std::exp2(-frame.shot.ev));
  return displayLinear(mean, camera.whiteLevel() - camera.blackLevel);
}

TEST_P(Deghost, CoversAMovedObjectAndNothingOfAStillScene) {
  static const Scene scene = Scene::textured(kThumb * 4);
  const Camera camera{.gain = 16};
  Pair pair;
  const auto shootPair = [&](cv::Rect from, cv::Rect to) {
    const cv::Vec3f white(0.9f, 0.9f, 0.9f);
    pair.frame = thumbnailOf(
        shoot(scene, camera, {.ev = -1, .object = {.area = from, .bgr = white}, .seed = 1}),
        camera);
    pair.reference = thumbnailOf(
        shoot(scene, camera, {.object = {.area = to, .bgr = white}, .seed = 2}), camera);
    ASSERT_EQ(pair.detect(GetParam()), kOk);
  };

  shootPair({}, {});
  EXPECT_LT(Pair::share(pair.ghosts), 0.01);

  shootPair({80, 120, 100, 160}, {280, 120, 100, 160});
  EXPECT_GT(Pair::share(pair.ghosts, {20, 30, 25, 40}), 0.9);
  EXPECT_GT(Pair::share(pair.ghosts, {70, 30, 25, 40}), 0.9);
  EXPECT_EQ(Pair::share(pair.ghosts, {120, 0, 41, 120}), 0);
  EXPECT_EQ(Pair::share(pair.highlights), 0);
}

TEST_P(Deghost, IgnoresDarkFramesInvalidAreasAndSpecks) {
  Pair pair;
  pair.frame(kObject).setTo(160);
  pair.ev = -4;
  EXPECT_TRUE(pair.finds(GetParam()));
  pair.ev = -4.1f;
  EXPECT_FALSE(pair.finds(GetParam()));
  {
    const ScopedRun run(8201);
    EXPECT_EQ(pair.finds(GetParam()), GetParam() == kSingleScale);
  }

  pair.ev = 0;
  pair.crop.left = 90;
  pair.frame(cv::Rect(120, 100, 2, 2)).setTo(200);
  ASSERT_EQ(pair.detect(GetParam()), kOk);
  EXPECT_EQ(Pair::share(pair.ghosts), 0);

  pair.ghosts.release();
  ASSERT_EQ(pair.detect(GetParam(), 0), kOk);
  EXPECT_TRUE(pair.ghosts.empty());
}

TEST_P(Deghost, FaintDifferencesCountOnlyBesideSureOnesAndHolesAreFilled) {
  const cv::Rect beside(80, 30, 40, 40), alone(40, 90, 80, 20), hole(50, 40, 20, 20);
  Pair pair;
  pair.frame(kObject).setTo(160);
  pair.frame(hole).setTo(100);
  for (const cv::Rect faint : {beside, alone}) pair.frame(faint).setTo(116);
  EXPECT_TRUE(pair.finds(GetParam(), beside));
  EXPECT_EQ(Pair::share(pair.ghosts, hole), 1);
  EXPECT_EQ(Pair::share(pair.ghosts, alone), 0);
}

TEST_P(Deghost, AGhostOverClippedPixelsIsAHighlightGhost) {
  const cv::Rect other(130, 30, 25, 40);
  Pair pair;
  pair.reference(kObject).setTo(200);
  pair.reference(other).setTo(200);
  pair.reference(cv::Rect(50, 40, 12, 12)).setTo(255);
  EXPECT_TRUE(pair.finds(GetParam(), other));
  EXPECT_EQ(Pair::share(pair.highlights, kObject), 1);
  EXPECT_EQ(Pair::share(pair.highlights, other), 0);
  EXPECT_EQ(pair.highlightPixels > kObject.area() / 4, GetParam() == kPyramid);
}

TEST_P(Deghost, ReportsEveryFailedAllocation) {
  Pair pair;
  pair.frame(kObject).setTo(160);
  for (int skip = 0;; ++skip) {
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, skip);
    const Status status = pair.detect(GetParam());
    ASSERT_EQ(status, spy.failedCalls() > 0 ? kOutOfMemory : kOk) << skip;
    ASSERT_EQ(spy.liveBlocks(), 0);
    if (status == kOk) break;
  }
}

TEST(SingleScaleDeghost, ThresholdsFollowGainModeAndLux) {
  for (const auto& [gain, limit] :
       {std::pair{1.0f, 20}, {127.9f, 23}, {128.0f, 66}, {256.0f, 108}}) {
    for (const int difference : {limit, limit + 1}) {
      Pair pair;
      pair.gain = gain;
      pair.frame(kObject).setTo(100 + difference);
      EXPECT_EQ(pair.finds(kSingleScale), difference > limit) << gain;
    }
  }

  const struct {
    int mode, lux, level;
    float gain;
    bool isHighlight;
  } cases[] = {{0, 0, 254, 1, false},    {424, 329, 250, 1, true}, {424, 330, 250, 1, false},
               {424, 409, 254, 1, true}, {484, 0, 255, 127, true}, {484, 0, 255, 128, false}};
  for (const auto& c : cases) {
    const ScopedRun run(c.mode);
    GlobalLuxIndex = c.lux;
    Pair pair;
    pair.gain = c.gain;
    pair.reference(kObject).setTo(200);
    pair.reference(cv::Rect(50, 40, 8, 6)).setTo(c.level);  // about 1.5 % of the ghost
    ASSERT_TRUE(pair.finds(kSingleScale));
    EXPECT_EQ(Pair::share(pair.highlights) > 0, c.isHighlight) << c.mode << " at " << c.lux;
  }
}

TEST(GhostDifference, AllowanceFollowsTheReference) {
  const struct {
    zvk::Mat (*test)(const zvk::Mat&, const zvk::Mat&, int, float);
    float gain;
    int reference, limit;
  } cases[] = {{get_hard_diffMap1, 1, 0, 20},    {get_hard_diffMap1, 2, 0, 18},
               {get_hard_diffMap1, 2, 247, 27},  {get_hard_diffMap1, 2, 248, 20},
               {get_hard_diffMap1, 2, 253, 12},  {get_hard_diffMap2, 1, 64, 16},
               {get_hard_diffMap2, 2.5f, 0, 11}, {get_hard_diffMap2, 3, 0, 12}};
  for (const auto& c : cases) {
    const cv::Mat diff = (cv::Mat_<uint8_t>(1, 2) << c.limit, c.limit + 1);
    const zvk::Mat marks =
        c.test(zvk::zvkView(diff), filled({2, 1}, CV_8UC1, c.reference), 12, c.gain);
    EXPECT_EQ(std::pair(marks.data[0] + 0, marks.data[1] + 0), std::pair(0, 255)) << c.reference;
  }
}

TEST(GhostWeights, FollowSaturationGhostsAndTheReferencesGreen) {
  // Areas wider than the filters' reach, side by side.
  enum Area {
    kPlain,
    kSaturated,
    kGhost,
    kHighlightGhost,
    kBrightHighlightGhost,
    kBrightGreen,
    kAreas
  };
  const cv::Size size(50 * kAreas, 8);
  const auto area = [](int index, int count = 1) { return cv::Rect(50 * index, 0, 50 * count, 8); };
  std::vector<zvk::Mat> plain, brightest, weights;
  for (int frame = 0; frame < 3; ++frame) {
    plain.push_back(filled(size, CV_8UC1, 10));
    cvView(plain.back())(area(kBrightHighlightGhost)).setTo(frame == 0 ? 100 : 10);
    brightest.push_back(filled(size, CV_8UC1, 200));
    cvView(brightest.back())(area(kSaturated)).setTo(230);
    weights.push_back(filled(size, CV_8UC1, 77));
  }
  const zvk::Mat raw = filled(size * 4, CV_16UC1, 100);
  cvView(raw).colRange(200 * kBrightGreen, raw.cols).setTo(768);

  ASSERT_EQ(calc_ghost_weight(plain, brightest, weights, {{}, {}, raw}, QBP_GBRG, 10,
                              rectangleMask(size, area(kGhost, 3)),
                              rectangleMask(size, area(kHighlightGhost, 2)), 3, 2),
            kOk);
  // At level 100 each of the two transfers moves 155 / 256 of frame 1's weight.
  const std::array<int, 3> expected[kAreas] = {{255, 128, 128}, {0, 0, 0},    {0, 0, 128},
                                               {0, 128, 0},     {215, 20, 0}, {255, 128, 112}};
  for (int index = 0; index < kAreas; ++index) {
    const auto at = [&](int frame) { return weights[frame].at<uint8_t>(4, 50 * index + 25); };
    EXPECT_EQ((std::array<int, 3>{at(0), at(1), at(2)}), expected[index]) << index;
  }
  // Of the nine pixels around the last unsaturated one, three are full and two on the ramp.
  EXPECT_EQ(weights[1].at<uint8_t>(4, 49), (3 * 128 + 2 * 60) / 9);
}

TEST(GhostWeights, GreenPlaneIsTheBlockMeanAt12Bits) {
  const cv::Mat cell = (cv::Mat_<uint16_t>(2, 2) << 1000, 2000, 4000, 9000);
  const cv::Mat raw = cv::repeat(cell, 4, 6);
  const zvk::Mat green(2, 3, CV_16UC1);
  for (const auto& [pattern, mean] :
       {std::pair{0, 3000}, {1, 5000}, {2, 5000}, {3, 3000}, {9, 1000}}) {
    downsample4_G(zvk::zvkView(raw), green, pattern, 14);
    EXPECT_EQ(green.at<uint16_t>(1, 2), mean / 4) << pattern;
  }
}

TEST(ColourMasks, WeighBlueByBrightnessAndDiscountRedSpecks) {
  zvk::Mat mask;
  for (const auto& [gray, weight] : {std::pair{16, 0}, {48, 100}, {255, 255}}) {
    calc_blue_weight(filled({5, 4}, CV_8UC3, {80, 60, 40}), filled({5, 4}, CV_8UC1, gray), mask);
    EXPECT_EQ(mask.at<uint8_t>(1, 1), weight);
  }

  const zvk::Mat bgr = filled({60, 30}, CV_8UC3, {90, 90, 90});
  for (const cv::Rect red : {cv::Rect(5, 5, 14, 14), cv::Rect(35, 5, 13, 13)}) {
    cvView(bgr)(red).setTo(cv::Scalar(40, 60, 100));
  }
  ASSERT_EQ(calc_red_mask(bgr, mask, 20), kOk);
  EXPECT_EQ(mask.at<uint8_t>(10, 10), 36);
  EXPECT_EQ(mask.at<uint8_t>(10, 40), 28);
  EXPECT_EQ(mask.at<uint8_t>(25, 25), 0);
}

}  // namespace
}  // namespace zephyl::test
