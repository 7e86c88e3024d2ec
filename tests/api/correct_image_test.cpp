/*
 * Compares the correction of single frames with a model worked out from the same RAW samples.
 * lightOf averages the linear light of a flat area for each colour, encode turns that into an
 * output code, and the tests hold the developed picture's mean against it. One test runs through
 * Bayer patterns and bit depths; the others use uniform scenes for the colour matrix and the
 * smallest sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "imgcore/bayer.h"
#include "imgcore/curves.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

// lightOf divides by this size to place a sample in the lens shading, so it holds only for frames
// of this size.
const cv::Size kSize(640, 480);

// Linear light from 0 to 1, coded as the output's 0 to 1023.
double encode(double light) {
  // Light 0.25 is 255.75 on this scale and so comes out just under code 441.
  static const CurvePoint kPoints[] = {
      {0, 0},     {1, 5},     {2, 10},    {4, 19},      {8, 35},     {16, 64},
      {32, 108},  {64, 176},  {128, 282}, {256, 441},   {384, 568},  {512, 678},
      {640, 775}, {768, 865}, {896, 947}, {1000, 1011}, {1023, 1023}};
  static const MonotoneCurve curve(kPoints);
  return curve(light * 1023);
}

// The mean light of a flat area, B, G, R, worked out from its RAW samples.
cv::Vec3d lightOf(const Frame& frame, const Camera& camera, float ispGain, cv::Rect area) {
  const BayerLayout layout(camera.pattern);
  cv::Vec3d sum, count;
  for (int y = area.y; y < area.br().y; ++y) {
    for (int x = area.x; x < area.br().x; ++x) {
      const double signal = (frame.raw.at<uint16_t>(y, x) - camera.blackLevel) /
                            static_cast<double>(camera.whiteLevel() - camera.blackLevel);
      const double shading =
          camera.shadingGain((x + 0.5f) / kSize.width, (y + 0.5f) / kSize.height);
      const double balance = camera.whiteBalance[layout.rgbIndexAt(x, y)];
      // Clipped sample by sample, before the mean: 0.8 and 1.2 average to 0.9, where clipping the
      // mean would give 1.
      sum[layout.bgrIndexAt(x, y)] += std::min(signal * ispGain * shading * balance, 1.0);
      ++count[layout.bgrIndexAt(x, y)];
    }
  }
  // The area must cover every colour of the pattern, as a colour without samples would divide by
  // zero.
  return {sum[0] / count[0], sum[1] / count[1], sum[2] / count[2]};
}

TEST(CorrectImage, MatchesADoublePrecisionModelInEveryFormat) {
  const Scene scene(kSize);
  std::vector<Patch> patches = scene.greys;
  patches.insert(patches.end(), scene.colours.begin(), scene.colours.end());
  const Library library(kSize);
  double worstBright = 0, worstDark = 0;

  for (const BayerPattern pattern : kBayerPatterns) {
    for (const int depth : {10, 12, 14, 16}) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", depth " << depth);
      const Camera camera{pattern, depth, 1 << (depth - 4), {2.0f, 1.0f, 1.6f}, 0.8f};
      Frame frame = shoot(scene, camera);
      RawInfo raw = rawInfoOf(camera);
      raw.fIspGain = 1.25f;
      // The usual black level goes without saying; that of 16 bits is given at 14-bit scale.
      std::ranges::fill(raw.lBlackLevel, depth == 16 ? 1024 : 0);
      if (depth == 16) frame.format = OVRA_PAF_RAW16 + static_cast<uint32_t>(pattern);

      OutputImage output(kSize, 6);
      ASSERT_EQ(library.correct(frame, raw, output), 0);
      const cv::Mat picture = output.bgr();
      for (const Patch& patch : patches) {
        const cv::Vec3d light = lightOf(frame, camera, raw.fIspGain, patch.area);
        const cv::Scalar mean = cv::mean(picture(patch.area));
        for (int c = 0; c < 3; ++c) {
          // The curve is steepest in the dark, up to 5 codes per step of light, so a small error
          // in light costs more codes there and gets the wider bound.
          double& worst = light[c] < 0.125 ? worstDark : worstBright;
          worst = std::max(worst, std::abs(mean[c] - encode(light[c])));
        }
      }
      ASSERT_LE(worstBright, 4);
      ASSERT_LE(worstDark, 8);
    }
  }
  std::printf("largest error: %.2f, below an eighth of white %.2f\n", worstBright, worstDark);
}

TEST(CorrectImage, AppliesTheColourMatrixInRgbOrder) {
  const Scene scene(cv::Mat(32, 32, CV_32FC3, cv::Scalar(0.125, 0.25, 0.5)));
  const Camera camera{.depth = 14, .blackLevel = 1024};
  // Rows give the output's R, G, B from the input's. The scene is blue 0.125, green 0.25 and red
  // 0.5, so red becomes 0.125 and blue 0.5 x 0.25 + 0.25 x 0.125 = 0.15625.
  const float redFromBlue[9] = {0, 0, 1, 0, 1, 0, 0, 0.5f, 0.25f};
  OutputImage output({32, 32});
  ASSERT_EQ(Library(kSize).correct(shoot(scene, camera), rawInfoOf(camera), output, redFromBlue),
            0);
  const cv::Scalar mean = cv::mean(output.bgr());
  EXPECT_NEAR(mean[2], encode(0.125), 3);
  EXPECT_NEAR(mean[1], encode(0.25), 3);
  EXPECT_NEAR(mean[0], encode(0.5 * 0.25 + 0.25 * 0.125), 3);
}

TEST(CorrectImage, TakesTheSmallestFrames) {
  const Camera camera;
  const Library library(kSize);
  // Width comes first; 2 x 2 is a single Bayer cell, with no neighbours of the same colour.
  for (const cv::Size size : {cv::Size(2, 2), cv::Size(4, 10), cv::Size(18, 2), cv::Size(6, 6)}) {
    const Frame frame = shoot(Scene(cv::Mat(size, CV_32FC3, cv::Scalar::all(0.25))), camera);
    OutputImage output(size);
    ASSERT_EQ(library.correct(frame, rawInfoOf(camera), output), 0);
    EXPECT_NEAR(cv::mean(output.luma)[0], encode(0.25), 4) << size;
  }
}

}  // namespace
}  // namespace zephyl::test
