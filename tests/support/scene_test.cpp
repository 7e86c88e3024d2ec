// The scene generator is the yardstick of most other tests, so it is checked here against what a
// camera would record: the mosaic, the levels, the noise and the geometry of a burst.
#include "support/scene.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/pictures.h"

namespace zephyl::test {
namespace {

// Which of R, G, B lies at each position of a 2 x 2 cell (top left, top right, bottom left, bottom
// right), written out rather than derived, so that it checks BayerLayout as well.
constexpr int kRgbAt[4][4] = {
    {0, 1, 1, 2},  // RGGB
    {1, 0, 2, 1},  // GRBG
    {1, 2, 0, 1},  // GBRG
    {2, 1, 1, 0},  // BGGR
};

const cv::Vec3f kFlatBgr(0.12f, 0.3f, 0.21f);

Scene flatScene(cv::Size size) { return Scene(cv::Mat(size, CV_32FC3, cv::Scalar(kFlatBgr))); }

// The mean of the samples at one position of the cells inside `area`, above black, in units of
// white.
double cellMean(const Frame& frame, const Camera& camera, cv::Rect area, int position) {
  double sum = 0;
  int count = 0;
  for (int y = area.y + (position >> 1); y < area.br().y; y += 2) {
    for (int x = area.x + (position & 1); x < area.br().x; x += 2) {
      sum += frame.raw.at<uint16_t>(y, x);
      ++count;
    }
  }
  return (sum / count - camera.blackLevel) / (camera.whiteLevel() - camera.blackLevel);
}

TEST(Scene, MosaicsEachColourAtItsPositionWithBlackLevelBalanceAndExposure) {
  const Scene scene = flatScene({32, 24});
  for (int pattern = 0; pattern < 4; ++pattern) {
    for (const int depth : {10, 12, 14}) {
      for (const float ev : {0.0f, -1.5f}) {
        SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", depth " << depth);
        const Camera camera{.pattern = static_cast<QEN_BAYER_PATITEMN>(pattern),
                            .depth = depth,
                            .blackLevel = 16 << (depth - 8)};
        const Frame frame = shoot(scene, camera, {.ev = ev});
        ASSERT_EQ(frame.raw.type(), CV_16UC1);
        const double range = camera.whiteLevel() - camera.blackLevel;
        for (int position = 0; position < 4; ++position) {
          const int rgb = kRgbAt[pattern][position];
          const double expected = kFlatBgr[2 - rgb] * std::exp2(ev) / camera.whiteBalance[rgb];
          EXPECT_NEAR(cellMean(frame, camera, {0, 0, 32, 24}, position), expected, 0.5 / range);
        }
      }
    }
  }
}

TEST(Scene, VignettesTowardsTheCornersAndClipsHighlightsAtWhite) {
  const Camera camera{.vignetting = 0.8f};
  const Frame flat = shoot(flatScene({65, 49}), camera);
  const double centre = cellMean(flat, camera, {30, 22, 4, 4}, 0);
  const double corner = flat.raw.at<uint16_t>(0, 0) - camera.blackLevel;
  EXPECT_NEAR(corner / (camera.whiteLevel() - camera.blackLevel), centre / 1.8, 1e-3);

  // The sign's stripes lie above white at 0 EV and are told apart three stops down.
  const Scene street({512, 384});
  cv::Mat highlight = street.radiance(street.highlight);
  double lowest = 0;
  cv::minMaxLoc(highlight.reshape(1), &lowest);
  EXPECT_GT(lowest, 1.0);
  const Frame bright = shoot(street, {});
  const Frame dark = shoot(street, {}, {.ev = -3});
  double darkLow = 0, darkHigh = 0, brightLow = 0;
  cv::minMaxLoc(bright.raw(street.highlight), &brightLow);
  cv::minMaxLoc(dark.raw(street.highlight), &darkLow, &darkHigh);
  EXPECT_EQ(brightLow, camera.whiteLevel());
  EXPECT_LT(darkHigh, camera.whiteLevel());
  EXPECT_GT(darkHigh - camera.blackLevel, 2.5 * (darkLow - camera.blackLevel));
}

TEST(Scene, AddsShotAndReadNoiseThatFollowTheSeed) {
  const Camera camera{.gain = 8};
  const Scene scene = flatScene({256, 256});
  const Frame frame = shoot(scene, camera, {.seed = 3});
  const double range = camera.whiteLevel() - camera.blackLevel;
  for (int position = 0; position < 4; ++position) {
    const int rgb = kRgbAt[camera.pattern][position];
    const float signal = kFlatBgr[2 - rgb] / camera.whiteBalance[rgb];
    cv::Mat samples;
    frame.raw(cv::Rect(position & 1, position >> 1, 254, 254)).convertTo(samples, CV_64F);
    cv::resize(samples, samples, {}, 0.5, 0.5, cv::INTER_NEAREST);  // one position only
    cv::Scalar mean, deviation;
    cv::meanStdDev((samples - camera.blackLevel) / range, mean, deviation);
    EXPECT_NEAR(mean[0], signal, 0.002) << position;
    // Rounding to whole counts adds 1/12 of a count squared.
    const double expected = camera.noiseVariance(signal) + 1 / (12 * range * range);
    EXPECT_NEAR(deviation[0] * deviation[0] / expected, 1, 0.05) << position;
  }
  EXPECT_EQ(maxDifference(shoot(scene, camera, {.seed = 3}).raw, frame.raw), 0);
  EXPECT_GT(maxDifference(shoot(scene, camera, {.seed = 4}).raw, frame.raw), 0);
  EXPECT_EQ(maxDifference(shootClean(scene, camera).raw, shoot(scene, {}).raw), 0);
}

TEST(Scene, HasTextureAtEveryScale) {
  const Scene scene = Scene::textured({512, 512});
  cv::Mat grey;
  cv::cvtColor(scene.radiance, grey, cv::COLOR_BGR2GRAY);
  cv::log(grey, grey);
  // The contrast of each octave, as a difference of Gaussians of the log radiance.
  for (double sigma = 1; sigma <= 32; sigma *= 2) {
    cv::Mat fine, coarse;
    cv::GaussianBlur(grey, fine, {}, sigma);
    cv::GaussianBlur(grey, coarse, {}, 2 * sigma);
    cv::Scalar mean, deviation;
    cv::meanStdDev(fine - coarse, mean, deviation);
    EXPECT_GT(deviation[0], 0.05) << "octave of " << sigma << " pixels";
  }
}

TEST(Scene, ShakesTheFramesOfABurstAndMovesItsObject) {
  const Scene scene({320, 240});
  const Burst burst{.evs = {0, 0, 0},
                    .reference = 1,
                    .shake = 6,
                    .object = {.area = {100, 80, 30, 20}, .step = {7, -3}}};
  const std::vector<Shot> shots = planBurst(scene.radiance.size(), burst);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[1].frameToScene, cv::Matx33d::eye());

  cv::Mat sceneGrey;
  cv::cvtColor(scene.radiance, sceneGrey, cv::COLOR_BGR2GRAY);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The object moves through the scene by its step and with the scene under the shake: a frame
    // shows the scene displaced by the plan's shift, which stays within the shake.
    const cv::Point2d shift(shots[i].frameToScene(0, 2), shots[i].frameToScene(1, 2));
    EXPECT_LE(std::max(std::abs(shift.x), std::abs(shift.y)), burst.shake);
    const cv::Rect object = burst.object.area + burst.object.step * (i - burst.reference) -
                            cv::Point(cvRound(shift.x), cvRound(shift.y));
    const cv::Scalar inside =
        cv::mean(groundTruth(scene, shots[i])(object + cv::Point(2, 2) - cv::Size(4, 4)));
    EXPECT_NEAR(inside[0], burst.object.bgr[0], 1e-3);

    cv::Mat truthGrey;
    cv::cvtColor(groundTruth(scene, {.frameToScene = shots[i].frameToScene}), truthGrey,
                 cv::COLOR_BGR2GRAY);
    const cv::Point2d found = cv::phaseCorrelate(truthGrey, sceneGrey);
    EXPECT_NEAR(found.x, shift.x, 0.3);
    EXPECT_NEAR(found.y, shift.y, 0.3);
  }
  EXPECT_GT(std::abs(shots[0].frameToScene(0, 2) - shots[2].frameToScene(0, 2)), 0);
}

}  // namespace
}  // namespace zephyl::test
