#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "pipeline/frames.h"
#include "pipeline/low_light_denoise.h"
#include "pipeline/raw_sharpen.h"
#include "runstate/globals.h"
#include "support/pictures.h"
#include "support/platform_spy.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

// The steepest step between neighbours of one colour across the scene's vertical edge.
double edgeSlope(const cv::Mat& raw, const cv::Rect& edge) {
  cv::Mat row;
  cv::reduce(raw(edge), row, 0, cv::REDUCE_AVG, CV_32F);
  double steepest = 0;
  for (int x = 2; x < row.cols; ++x) {
    steepest = std::max<double>(steepest, std::abs(row.at<float>(x) - row.at<float>(x - 2)));
  }
  return steepest;
}

// The samples of one Bayer position: one colour of the mosaic.
cv::Mat samplesAt(const cv::Mat& raw, int position) {
  cv::Mat plane(raw.rows / 2, raw.cols / 2, CV_32F);
  for (int y = 0; y < plane.rows; ++y) {
    for (int x = 0; x < plane.cols; ++x) {
      plane.at<float>(y, x) = raw.at<uint16_t>(2 * y + position / 2, 2 * x + position % 2);
    }
  }
  return plane;
}

// The working frame as the run hands it over, lightly noisy as the RAW denoiser leaves it: a signed
// view of its samples, sharpened through an image of its own and left in place.
TEST(RawSharp, SteepensEdgesInPlaceAndLeavesFlatAreasToTheirNoise) {
  const Scene scene({400, 300});
  const Camera camera{.depth = 14, .blackLevel = 0, .gain = 0.25f};
  const Frame frame = shoot(scene, camera, {.blur = 1.5f});
  cv::Mat raw = frame.raw.clone();
  zvk::Mat src(raw.rows, raw.cols, zvk::k16SC1, raw.data);
  zvk::Mat dst(raw.rows, raw.cols, zvk::k16SC1);
  ASSERT_EQ(raw_sharp(src, dst, camera.pattern, camera.depth, 92), kOk);
  EXPECT_EQ(static_cast<void*>(src.data), static_cast<void*>(raw.data));

  EXPECT_GT(edgeSlope(raw, scene.edge), 1.2 * edgeSlope(frame.raw, scene.edge));
  for (const Patch& grey : scene.greys) {
    for (int position = 0; position < 4; ++position) {
      SCOPED_TRACE(testing::Message() << "grey " << grey.bgr[1] << ", position " << position);
      cv::Scalar meanBefore, noiseBefore, meanAfter, noiseAfter;
      cv::meanStdDev(samplesAt(frame.raw(grey.area), position), meanBefore, noiseBefore);
      cv::meanStdDev(samplesAt(raw(grey.area), position), meanAfter, noiseAfter);
      EXPECT_LT(std::abs(meanAfter[0] - meanBefore[0]), 0.5 * noiseBefore[0]);
      // An unsharp mask this strong also lifts the noise; it stays of the same order.
      EXPECT_LT(noiseAfter[0], 3 * noiseBefore[0]);
    }
  }
}

// A sharpening that fails may have written part of its output, none of which reaches the frame.
TEST(RawSharp, ReturnsAFailureAndKeepsTheFrame) {
  const Frame frame = shoot(Scene::textured({300, 260}), {.depth = 14, .gain = 2});
  cv::Mat raw = frame.raw.clone();
  zvk::Mat src(raw.rows, raw.cols, zvk::k16UC1, raw.data);
  zvk::Mat dst(raw.rows, raw.cols, zvk::k16UC1);
  PlatformSpy spy;
  spy.failCall(platform::Service::kThreadStart, 2);  // two of the four workers have run
  EXPECT_EQ(raw_sharp(src, dst, QBP_RGGB, 14, 60), 8193);
  EXPECT_EQ(maxDifference(raw, frame.raw), 0);
}

// The merge's strength falls from 1.5 at a gain of 40 to 1 at 140, and its noise table steps every
// 5 of gain from 24 on, from 0 to 20.
TEST(LowLightMerge, TuningFollowsTheGain) {
  const struct {
    float gain;
    int index;
    float strength;
  } cases[] = {{20, 0, 1.5f},   {28.9f, 0, 1.5f}, {29, 1, 1.5f},    {39.9f, 3, 1.5f},
               {40, 3, 1.5f},   {90, 13, 1.25f},  {124, 20, 1.08f}, {139, 20, 1.005f},
               {140, 20, 1.0f}, {1e9f, 20, 1.0f}};
  for (const auto& c : cases) {
    const HelvarRunTuning tuning = mergeTuningFor(c.gain);
    EXPECT_EQ(tuning.noiseTableIndex, c.index) << c.gain;
    EXPECT_FLOAT_EQ(tuning.mergeStrength, c.strength) << c.gain;
  }
}

// The camera's values for the merge library, the white balance placed by pattern and green at 1.
TEST(LowLightMerge, CameraValuesComeFromTheFirstFrameByPosition) {
  const cv::Mat raw(2, 2, CV_16UC1);
  for (const auto& [pattern, gains] : {std::pair{QBP_GRBG, std::array{1.0f, 2.0f, 1.5f, 1.0f}},
                                       {QBP_BGGR, std::array{1.5f, 1.0f, 1.0f, 2.0f}},
                                       {QBP_RGGB, std::array{2.0f, 1.0f, 1.0f, 1.5f}}}) {
    _tag_RAWImage first = recordOf(raw, 12, pattern);
    std::ranges::copy(std::array{2.0f, 1.25f, 1.5f}, first.awb_gain);
    std::ranges::copy(std::array{256, 250, 260, 270}, first.black_level);
    first.shutter = 33;
    first.sensorGain = 12;
    first.ispGain = 3;
    first.lux_index = 420;
    const HelvarParam p = mergeParamOf(first);
    EXPECT_THAT(p.wbGain, testing::ElementsAreArray(gains)) << pattern;
    EXPECT_THAT(p.blackLevel, testing::Each(256u));
    EXPECT_THAT(p.passThrough, testing::Each(0u));
    EXPECT_EQ(std::tuple(p.unused0, p.shutter, p.sensorGain, p.ispGain, p.luxIndex),
              std::tuple(0u, 33.0f, 12.0f, 3.0f, 420));
    EXPECT_EQ(std::tuple(p.passThrough17, p.extraGain, p.unused19), std::tuple(300, 1.0f, 0u));
  }
}

// The tile fusion's descriptor: the low-light modes' finer tiles and strength by sensor gain, only
// with the spatial switch on; the first frame's values; at most 16 inputs.
TEST(LowLightMerge, TileFusionTakesTheFirstFramesValuesAndTheModesStrength) {
  const struct {
    int32_t mode;
    uint8_t spatial;
    float sensorGain;
    int tileSize;
    float strength;
  } cases[] = {{1174, 1, 71.9f, 64, 1.5f},
               {1174, 1, 72, 64, 3},
               {1173, 1, 10, 64, 1.5f},
               {1175, 0, 10, kSorvaneDefaultTileSize, 2},
               {1176, 1, 10, kSorvaneDefaultTileSize, 2}};
  const cv::Mat raw(4, 6, CV_16UC1);
  for (const auto& c : cases) {
    Frames frames(18, recordOf(raw, 12, QBP_GBRG));
    frames[0].sensorGain = c.sensorGain;
    frames[0].ispGain = 2;
    frames[0].shutter = 40;
    frames[0].lux_index = 410;
    std::ranges::copy(std::array{2.0f, 1.25f, 1.5f}, frames[0].awb_gain);
    std::ranges::copy(std::array{256, 250, 260, 270}, frames[0].black_level);
    GlobalCameraMode = c.mode;
    SorvaneDesc desc;
    zq_sorvane_initialize(&desc);
    describeTileFusion(frames, 18, c.spatial, desc);
    EXPECT_EQ(desc.tilesize, c.tileSize) << c.mode << " " << c.sensorGain;
    EXPECT_EQ(desc.csvar, c.strength) << c.mode << " " << c.sensorGain;
    EXPECT_EQ(std::tuple(desc.verbose, desc.spatial, desc.stepmask, desc.count, desc.idxref),
              std::tuple(0, int{c.spatial}, int{kSorvaneFusion}, 18, 0));
    EXPECT_THAT(desc.blacklevel, testing::ElementsAre(256, 250, 260, 270));
    EXPECT_THAT(desc.whitelevel, testing::Each(4095));
    EXPECT_THAT(desc.wbbgr, testing::ElementsAre(1.5f, 1.25f, 2.0f));
    EXPECT_EQ(std::tuple(desc.ispgain, desc.sensorgain, desc.adrcgain, desc.shutter, desc.luxindex),
              std::tuple(2.0f, c.sensorGain, 1.0f, 40.0f, 410.0f));
    for (const OvraImage& input : desc.input) {
      EXPECT_EQ(input.u32PixelArrayFormat, rawFormatCode(12, QBP_GBRG));
      EXPECT_EQ(input.ppu8Plane[0], raw.data);
      EXPECT_EQ(input.pi32Pitch[0], 12);
    }
    zq_sorvane_release(&desc);
  }
  GlobalCameraMode = 0;

  OvraRect out = {0, 0, 4032, 3024};
  narrowToCrop(out, {10, 12, 4000, 3000}, 4);
  EXPECT_EQ(std::tuple(out.left, out.top, out.right, out.bottom), std::tuple(14, 16, 3996, 2996));
  narrowToCrop(out, {0, 20, 4032, 2990}, 0);
  EXPECT_EQ(std::tuple(out.left, out.top, out.right, out.bottom), std::tuple(14, 20, 3996, 2990));
}

}  // namespace
}  // namespace zephyl::test
