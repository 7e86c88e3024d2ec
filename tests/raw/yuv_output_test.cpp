#include "raw/yuv_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imgcore/cv_view.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

constexpr uint16_t kUntouched = 0xABCD;
const cv::Matx33f kMatrix(1.5f, -0.375f, -0.125f, -0.25f, 1.375f, -0.125f, 0, -0.5f, 1.5f);

std::vector<uint16_t> gammaCurve() {
  std::vector<uint16_t> curve(1024);
  for (int i = 0; i < 1024; ++i) curve[i] = std::lround(1023 * std::sqrt(i / 1023.0));
  return curve;
}

// Planes with their own pitches, each followed by one row that must stay untouched.
struct Output {
  Output(const cv::Mat& bgr, int lumaPitch, int chromaPitch, int from)
      : luma(bgr.rows + 1, lumaPitch, kUntouched),
        chroma(bgr.rows / 2 + 1, chromaPitch, kUntouched) {
    convert_bgr_to_yuv(zvk::zvkView(bgr), zvk::zvkView(luma({0, 0, bgr.cols, bgr.rows})),
                       zvk::zvkView(chroma({0, 0, bgr.cols, bgr.rows / 2})), from, 10, kMatrix.val,
                       gammaCurve().data());
  }
  cv::Mat_<uint16_t> luma, chroma;
};

TEST(YuvOutput, FollowsJfifAfterMatrixAndCurve) {
  const std::vector<uint16_t> curve = gammaCurve();
  for (const int from : {10, 12, 14}) {
    const cv::Mat_<cv::Vec3w> bgr = randomImage({38, 6}, CV_16UC3, 0, 1.1 * (1 << from));
    const Output output(bgr, 38, 38, from);
    const auto toLevel = [](double v) { return std::clamp(std::floor(v + 0.5), 0.0, 1023.0); };
    const auto curved = [&](int y, int x) {
      cv::Vec3d rgb;
      for (int c = 0; c < 3; ++c) rgb[c] = toLevel(std::ldexp(bgr(y, x)[2 - c], 10 - from));
      rgb = cv::Matx33d(kMatrix) * rgb;
      for (double& v : rgb.val) v = curve[static_cast<int>(toLevel(v))];
      return rgb;
    };
    for (int y = 0; y < bgr.rows; ++y) {
      for (int x = 0; x < bgr.cols; ++x) {
        ASSERT_NEAR(output.luma(y, x), curved(y, x).dot({0.299, 0.587, 0.114}), 0.6);
        const cv::Vec3d mean =
            (curved(y, x) + curved(y ^ 1, x) + curved(y, x ^ 1) + curved(y ^ 1, x ^ 1)) / 4;
        const cv::Vec3d weights =
            x % 2 == 0 ? cv::Vec3d(-0.1687, -0.3313, 0.5) : cv::Vec3d(0.5, -0.4187, -0.0813);
        ASSERT_NEAR(output.chroma(y / 2, x), 512 + mean.dot(weights), 1.1);
      }
    }
  }
}

TEST(YuvOutput, ClearsEachPlanesPaddingToItsOwnPitch) {
  const cv::Mat white(4, 6, CV_16UC3, cv::Scalar::all(16383));
  for (const auto& [lumaPitch, chromaPitch] : {std::pair(16, 6), {7, 10}}) {
    const Output output(white, lumaPitch, chromaPitch, 14);
    for (const auto& [plane, value] : {std::pair(output.luma, 1023), {output.chroma, 512}}) {
      cv::Mat_<uint16_t> expected(plane.size(), 0);
      expected.colRange(0, 6) = value;
      expected.row(plane.rows - 1) = kUntouched;
      EXPECT_EQ(maxDifference(plane, expected), 0);
    }
  }
}

TEST(YuvOutput, WritesNothingFromFewerBits) {
  const Output output(cv::Mat::zeros(2, 2, CV_16UC3), 2, 2, 8);
  EXPECT_EQ(cv::countNonZero(output.luma != kUntouched), 0);
  EXPECT_EQ(cv::countNonZero(output.chroma != kUntouched), 0);
}

}  // namespace
}  // namespace zephyl::test
