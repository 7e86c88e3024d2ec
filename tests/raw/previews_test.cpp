/*
 * Checks the preview and thumbnail images made from raw and 16-bit frames, the tone curve they
 * share, and the conversion between bit depths. Expected pixels come from a rendered scene within
 * a tolerance, or from the integer rules written out again and compared exactly. Levels on a
 * 10-bit scale index the curve, whose 14-bit entries are shifted down to 8 or 10 bits; the green
 * image and the depth conversion do without the curve.
 */
#include "raw/previews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imgcore/cv_view.h"
#include "raw/bit_depth.h"
#include "raw/preview_curve.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

// The level is clamped because a matrix can push it below 0 or past the last index. The shift
// turns a 14-bit entry into 8 bits: the peak of 16336 gives 255.
int shown(double level) { return previewToneCurve()[std::clamp(int(level), 0, 1023)] >> 6; }

TEST(PreviewCurve, StartsStraightAndRisesToItsPeak) {
  const PreviewCurve& curve = previewToneCurve();
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(curve[i], 60 * i);
  // The range ends with index 1020, the peak; the entries after it fall again and would fail the
  // check.
  EXPECT_TRUE(std::is_sorted(curve.begin(), curve.begin() + 1021));
  const std::pair<int, int> kEntries[] = {
      {16, 960},    {64, 3232},    {128, 5520},   {256, 8704},   {512, 12528},  {768, 14592},
      {896, 15488}, {1000, 16208}, {1020, 16336}, {1021, 16335}, {1022, 16331}, {1023, 16324}};
  for (const auto& [index, value] : kEntries) EXPECT_EQ(curve[index], value) << index;
}

TEST(Previews, ShowTheScenesColourScaledAndUnscaled) {
  const cv::Vec3d bgr(0.1, 0.2, 0.6);
  const Scene scene(cv::Mat(18, 42, CV_32FC3, bgr));
  // Rows are the outputs and columns the inputs, both in B, G, R order. Each row sums to 1, so
  // grey stays grey.
  const cv::Matx33d toPreviewBgr(1.6796875, -0.8046875, 0.125, -0.2109375, 1.3828125, -0.171875,
                                 -0.015625, -0.6171875, 1.6328125);
  for (const BayerPattern pattern : kBayerPatterns) {
    const int depth = pattern % 2 == 0 ? 10 : 14;
    const bool applyMatrix = pattern >= QBP_GBRG;
    // Black is 64 on the 10-bit scale at both depths (64 of 1024, 1024 of 16384), hence the 1024 -
    // 64 below.
    const Camera camera{.pattern = pattern, .depth = depth, .blackLevel = 1 << (depth - 4)};
    const Frame frame = shoot(scene, camera);
    zvk::Mat scaled(4, 10, zvk::k8UC3), unscaled(4, 10, zvk::k8UC3), alone(4, 10, zvk::k8UC3);
    spit_raw_bgr_down4(zvk::zvkView(frame.raw), scaled, unscaled, camera.whiteBalance.data(),
                       pattern, 2, camera.blackLevel, depth, applyMatrix);
    spit_raw_bgr_down4_only8bit(zvk::zvkView(frame.raw), alone, camera.whiteBalance.data(), pattern,
                                2, camera.blackLevel, depth, applyMatrix);

    for (const auto& [image, scale] : {std::pair(scaled, 2), {unscaled, 1}, {alone, 1}}) {
      cv::Vec3d level = bgr * (1024 - 64) * scale;
      // Levels saturate before the matrix mixes them: scaled red is 0.6 * 960 * 2 = 1152 and
      // enters as 1023.
      for (double& v : level.val) v = std::min(v, 1023.0);
      if (applyMatrix) level = toPreviewBgr * level;
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(image.at<cv::Vec3b>(3, 9)[c], shown(level[c]), 2) << pattern << " " << scale;
      }
    }
  }
}

TEST(Previews, EqualTheirIntegerRulesBlockByBlock) {
  const struct {
    int bits, black;
    float gains[3], scale;
    bool applyMatrix;
  } kCases[] = {{10, 64, {2.0f, 1.0f, 1.6f}, 2.0f, false},
                {12, 256, {1.37f, 1.01f, 2.99f}, 0.7f, true},
                {14, 1000, {1.0f, 1.5f, 1.0f}, 1.0f, true}};
  const PreviewCurve& curve = previewToneCurve();
  const float kMatrix[3][3] = {{1.6328125f, -0.171875f, 0.125f},
                               {-0.6171875f, 1.3828125f, -0.8046875f},
                               {-0.015625f, -0.2109375f, 1.6796875f}};
  for (const auto& test : kCases) {
    const BayerPattern pattern = kBayerPatterns[test.bits / 2 % 4];
    const BayerLayout layout(pattern);
    // Blocks from below black to past the top; the last rows and columns lie outside the previews.
    const cv::Mat_<uint16_t> raw = randomImage({42, 26}, CV_16UC1, 0, 1.2 * (1 << test.bits));
    zvk::Mat scaled(6, 10, zvk::k8UC3), unscaled(6, 10, zvk::k8UC3), alone(6, 10, zvk::k8UC3);
    spit_raw_bgr_down4(zvk::zvkView(raw), scaled, unscaled, test.gains, pattern, test.scale,
                       test.black, test.bits, test.applyMatrix);
    spit_raw_bgr_down4_only8bit(zvk::zvkView(raw), alone, test.gains, pattern, test.scale,
                                test.black, test.bits, test.applyMatrix);

    const int scale = static_cast<int>(256 * test.scale);
    for (int r = 0; r < 6; ++r) {
      for (int j = 0; j < 10; ++j) {
        int sums[3] = {};
        for (int i = 0; i < 16; ++i) {
          const int y = 4 * r + i / 4, x = 4 * j + i % 4;
          sums[layout.rgbIndexAt(x, y)] += raw(y, x);
        }
        int level[3];
        for (int c = 0; c < 3; ++c) {
          const int samples = c == 1 ? 8 : 4;
          // Black comes off the block's sum, so samples below it offset brighter ones. Four
          // samples times a gain in 256ths carry a factor of 1024, so shifting by the depth leaves
          // 10 bits; green has eight samples and shifts once more. At 10 bits, black 64 and gain
          // 1, eight greens of 164 give 800 * 256 >> 11 = 100.
          const int64_t gained =
              int64_t{sums[c] - samples * test.black} * static_cast<int>(256 * test.gains[c]);
          level[c] = static_cast<int>(std::clamp<int64_t>(gained >> (test.bits + c % 2), 0, 1023));
        }
        // Takes R, G, B and returns B, G, R. Each output is mixed from the unchanged inputs, then
        // cut and clamped to a valid curve index.
        const auto shown = [&](const int(&in)[3]) {
          int out[3];
          for (int k = 0; k < 3; ++k) {
            out[k] = in[k];
            if (!test.applyMatrix) continue;
            const float mixed =
                in[0] * kMatrix[0][k] + in[1] * kMatrix[1][k] + in[2] * kMatrix[2][k];
            out[k] = std::clamp(static_cast<int>(mixed), 0, 1023);
          }
          return cv::Vec3b(curve[out[2]] >> 6, curve[out[1]] >> 6, curve[out[0]] >> 6);
        };
        int brighter[3];
        for (int c = 0; c < 3; ++c) {
          // 262144 is 1024 * 256, where the shift would first pass the curve's end. With a scale
          // of 512, level 511 gives 1022 and level 512 gives 1023.
          brighter[c] = level[c] * scale >= 262144 ? 1023 : level[c] * scale >> 8;
        }
        ASSERT_EQ(unscaled.at<cv::Vec3b>(r, j), shown(level)) << r << ", " << j;
        // This call is given the scale too, yet its pixels are expected at the unscaled levels.
        ASSERT_EQ(alone.at<cv::Vec3b>(r, j), shown(level)) << r << ", " << j;
        ASSERT_EQ(scaled.at<cv::Vec3b>(r, j), shown(brighter)) << r << ", " << j;
      }
    }
  }
}

TEST(Previews, GreenImageTakesBlackGainAndDepthIntoAccount) {
  // At 14 bits, (1824 - 1024) >> 4 = 50. A black level of 1024 counts as 64 at 10 bits, so 100
  // gives 36; at 16 bits, 4736 >> 6 = 74 less 64 gives 10. Results stop at 0 and 255.
  const struct {
    int depth, black;
    float gain;
    int green, expected;
  } kCases[] = {{10, 64, 1, 164, 100},      {10, 64, 2.5f, 100, 108}, {10, 960, 1, 1000, 40},
                {10, 1024, 1, 100, 36},     {14, 1024, 1, 1824, 50},  {12, 256, 1, 200, 0},
                {12, 256, 1e9f, 4095, 255}, {16, 1024, 1, 4736, 10}};
  for (const auto& test : kCases) {
    for (const BayerPattern pattern : kBayerPatterns) {
      uint16_t cell[4];
      // Red and blue hold 9, so reading them as green would pull down a result such as 100.
      for (int i = 0; i < 4; ++i) cell[i] = BayerLayout(pattern).rgbIndex(i) == 1 ? test.green : 9;
      const _tag_RAWImage frame{.data = cell,
                                .i32Width = 2,
                                .i32Height = 2,
                                .step = 4,
                                .depth = test.depth,
                                .bayer = pattern,
                                .ispGain = test.gain,
                                .black_level = {test.black}};
      zvk::Mat gray;
      RAWImage_G_downsample(frame, gray, 2);
      ASSERT_EQ(gray.size(), (zvk::Size{1, 1}));
      EXPECT_EQ(gray.data[0], test.expected) << test.depth << " " << test.black;
    }
  }
}

TEST(Previews, ThumbnailsLeanToTheBrightestChannelAndClampTheirIndex) {
  cv::Mat bgr(4, 8, CV_16UC3, cv::Scalar(0, 160 * 16, 800 * 16));
  bgr.colRange(4, 8) = cv::Scalar::all(65535);
  zvk::Mat gray(1, 2, zvk::k16UC1), colour(1, 2, zvk::k8UC3);
  bgr16_down4_gray10_bgr8(zvk::zvkView(bgr), gray, colour, 14);
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), cv::Vec3b(0, shown(160), shown(800)));
  // The grey index is the channel sum plus five times the brightest, over 8: (0 + 160 + 800 +
  // 4000) / 8 = 620.
  EXPECT_EQ(gray.at<uint16_t>(0, 0), previewToneCurve()[(160 + 6 * 800) / 8] >> 4);
  EXPECT_EQ(colour.at<cv::Vec3b>(0, 1), cv::Vec3b::all(255));
  EXPECT_EQ(gray.at<uint16_t>(0, 1), 16324 >> 4);
}

TEST(Previews, ThumbnailsOfAnyBlockAreItsMeansThroughTheCurve) {
  const PreviewCurve& curve = previewToneCurve();
  for (const int bits : {14, 12}) {
    const cv::Mat_<cv::Vec3w> bgr = randomImage({26, 13}, CV_16UC3, 0, 1 << bits);
    zvk::Mat gray(3, 6, zvk::k16UC1), colour(3, 6, zvk::k8UC3);
    bgr16_down4_gray10_bgr8(zvk::zvkView(bgr), gray, colour, bits);
    for (int r = 0; r < 3; ++r) {
      for (int j = 0; j < 6; ++j) {
        int level[3] = {};  // B, G, R
        for (int i = 0; i < 16; ++i) {
          for (int c = 0; c < 3; ++c) level[c] += bgr(4 * r + i / 4, 4 * j + i % 4)[c];
        }
        // Sixteen samples add 4 bits, so one shift both averages and reduces to 10 bits: at 14
        // bits, sixteen samples of 2560 give 40960 >> 8 = 160.
        for (int& v : level) v >>= bits - 6;
        const int brightest = std::max({level[0], level[1], level[2]});
        EXPECT_EQ(colour.at<cv::Vec3b>(r, j),
                  cv::Vec3b(curve[level[0]] >> 6, curve[level[1]] >> 6, curve[level[2]] >> 6));
        EXPECT_EQ(gray.at<uint16_t>(r, j),
                  curve[(level[0] + level[1] + level[2] + 5 * brightest) >> 3] >> 4);
      }
    }
  }
}

TEST(BitDepth, RoundsHalfUpAndClips) {
  // Going down adds half a step first: from 14 to 10 bits, 8 becomes 16 >> 4 = 1 and 7 becomes 15
  // >> 4 = 0. Equal depths leave even an out-of-range 5000 alone.
  const struct {
    int from, to, sample, expected;
  } kCases[] = {{14, 10, 8, 1},       {14, 10, 7, 0},        {14, 10, 16383, 1023},
                {12, 10, 2, 1},       {10, 14, 1023, 16368}, {16, 10, 65535, 1023},
                {10, 12, 5000, 4095}, {10, 10, 5000, 5000}};
  for (const auto& test : kCases) {
    cv::Mat_<uint16_t> image(2, 20, static_cast<uint16_t>(test.sample));
    // Converts 19 of 20 columns in place, with a stride of 40 bytes; the last column must keep its
    // value.
    CovertRawToCertainBit(image.data, image.data, 19, 2, 40, test.from, test.to);
    EXPECT_EQ(cv::countNonZero(image.colRange(0, 19) != test.expected), 0) << test.sample;
    EXPECT_EQ(image(1, 19), test.sample);
  }
}

}  // namespace
}  // namespace zephyl::test
