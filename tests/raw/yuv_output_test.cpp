/*
 * Checks convert_bgr_to_yuv, which turns 16-bit BGR into 10-bit luma and half-height interleaved
 * chroma, from two sides: a floating-point model of the colour maths with tolerances, and an
 * integer model that must match exactly. Two further tests look at what happens around the pixels:
 * row padding, the row after each plane, and a source depth that yields no output. Planes start
 * out filled with a marker value, so a sample the converter skipped can be told from one it set to
 * zero.
 */
#include "raw/yuv_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imgcore/cv_view.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

constexpr uint16_t kUntouched = 0xABCD;
// Each row sums to 1, so greys pass through unchanged. The entries are multiples of 1/8 and so
// exact in 1/1024 steps, which lets the floating-point model pick the same curve index as
// fixed-point arithmetic.
const cv::Matx33f kMatrix(1.5f, -0.375f, -0.125f, -0.25f, 1.375f, -0.125f, 0, -0.5f, 1.5f);

std::vector<uint16_t> gammaCurve() {
  std::vector<uint16_t> curve(1024);
  // The ends map to themselves (0 to 0, 1023 to 1023), while 256 becomes 512.
  for (int i = 0; i < 1024; ++i) curve[i] = std::lround(1023 * std::sqrt(i / 1023.0));
  return curve;
}

// Planes with their own pitches, each followed by one row that must stay untouched.
struct Output {
  Output(const cv::Mat& bgr, int lumaPitch, int chromaPitch, int from)
      : luma(bgr.rows + 1, lumaPitch, kUntouched),
        chroma(bgr.rows / 2 + 1, chromaPitch, kUntouched) {
    // The sub-rectangles share the planes' memory and keep their row step, so the converter sees
    // the image size together with the wider pitch.
    convert_bgr_to_yuv(zvk::zvkView(bgr), zvk::zvkView(luma({0, 0, bgr.cols, bgr.rows})),
                       zvk::zvkView(chroma({0, 0, bgr.cols, bgr.rows / 2})), from, 10, kMatrix.val,
                       gammaCurve().data());
  }
  cv::Mat_<uint16_t> luma, chroma;
};

TEST(YuvOutput, FollowsJfifAfterMatrixAndCurve) {
  const std::vector<uint16_t> curve = gammaCurve();
  for (const int from : {10, 12, 14}) {
    // Samples reach about 10% over full scale, so the clamp to 1023 is exercised too.
    const cv::Mat_<cv::Vec3w> bgr = randomImage({38, 6}, CV_16UC3, 0, 1.1 * (1 << from));
    const Output output(bgr, 38, 38, from);
    const auto toLevel = [](double v) { return std::clamp(std::floor(v + 0.5), 0.0, 1023.0); };
    const auto curved = [&](int y, int x) {
      cv::Vec3d rgb;
      // Index 2 - c turns the stored BGR order into the RGB order the matrix expects.
      for (int c = 0; c < 3; ++c) rgb[c] = toLevel(std::ldexp(bgr(y, x)[2 - c], 10 - from));
      rgb = cv::Matx33d(kMatrix) * rgb;
      for (double& v : rgb.val) v = curve[static_cast<int>(toLevel(v))];
      return rgb;
    };
    for (int y = 0; y < bgr.rows; ++y) {
      for (int x = 0; x < bgr.cols; ++x) {
        ASSERT_NEAR(output.luma(y, x), curved(y, x).dot({0.299, 0.587, 0.114}), 0.6);
        // Flipping the lowest bit of a coordinate gives its neighbour in the same 2 x 2 block (4
        // and 5 swap), so both chroma columns of a block use the same mean. This needs even image
        // sides.
        const cv::Vec3d mean =
            (curved(y, x) + curved(y ^ 1, x) + curved(y, x ^ 1) + curved(y ^ 1, x ^ 1)) / 4;
        const cv::Vec3d weights =
            x % 2 == 0 ? cv::Vec3d(-0.1687, -0.3313, 0.5) : cv::Vec3d(0.5, -0.4187, -0.0813);
        // The tolerance is wider than luma's because the integer mean may drop up to 3/4, which a
        // weight of 0.5 turns into 0.375 on top of the final rounding.
        ASSERT_NEAR(output.chroma(y / 2, x), 512 + mean.dot(weights), 1.1);
      }
    }
  }
}

TEST(YuvOutput, EqualsItsIntegerRules) {
  // A curve without order shows every index; entries of half a step round away from zero.
  std::vector<uint16_t> curve(1024);
  cv::randu(cv::Mat(curve, false), 0, 1024);
  const struct {
    int from;
    float matrix[9];
  } kCases[] = {
      {10, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {12, {1.5f, -0.375f, -0.125f, -0.25f, 1.375f, -0.125f, 0, -0.5f, 1.5f}},
      {14, {0.00048828125f, -0.00048828125f, 1.2f, -0.7f, 2.1f, 0.3f, 0.4f, 0.001f, 0.9f}}};
  for (const auto& test : kCases) {
    cv::Mat_<cv::Vec3w> bgr = randomImage({38, 6}, CV_16UC3, 0, 1.3 * (1 << test.from));
    // Far beyond every tested depth: at 12 bits (65535 + 2) >> 2 is 16384, which must be held to
    // 1023.
    bgr(0, 0) = cv::Vec3w::all(65535);
    bgr(5, 37) = cv::Vec3w::all(0);
    cv::Mat_<uint16_t> luma(6, 42, kUntouched), chroma(3, 40, kUntouched);
    convert_bgr_to_yuv(zvk::zvkView(bgr), zvk::zvkView(luma), zvk::zvkView(chroma), test.from, 10,
                       test.matrix, curve.data());

    // At 10 bits nothing is shifted, and the rounding term must be 0 to avoid a negative shift
    // count.
    const int shift = test.from - 10, round = shift > 0 ? 1 << (shift - 1) : 0;
    int m[9];
    // 0.00048828125 * 1024 is exactly 0.5 and becomes 1; its negative becomes -1.
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int>(std::lround(1024.0 * test.matrix[i]));
    const auto curved = [&](int y, int x) {
      int in[3];  // R, G, B
      for (int c = 0; c < 3; ++c) in[c] = std::min((bgr(y, x)[2 - c] + round) >> shift, 1023);
      cv::Vec3i out;
      for (int c = 0; c < 3; ++c) {
        const int mixed =
            (512 + m[3 * c] * in[0] + m[3 * c + 1] * in[1] + m[3 * c + 2] * in[2]) >> 10;
        // Negative coefficients can push the mix below 0 and large ones above 1023, so the clamp
        // keeps the index inside the 1024 entries.
        out[c] = curve[std::clamp(mixed, 0, 1023)];
      }
      return out;
    };
    // Covers the full pitch and starts at zero, so the comparison also requires the padding
    // columns to be cleared.
    cv::Mat_<uint16_t> expectedLuma(luma.size(), 0), expectedChroma(chroma.size(), 0);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 38; ++x) {
        const cv::Vec3i v = curved(y, x);
        // The weights sum to 32769, one over 1 << 15, yet full white still gives 1023 after the
        // shift.
        expectedLuma(y, x) =
            std::min((16384 + 9798 * v[0] + 19235 * v[1] + 3736 * v[2]) >> 15, 1023);
        if (y % 2 != 0 || x % 2 != 0) continue;
        cv::Vec3i mean = v + curved(y + 1, x) + curved(y, x + 1) + curved(y + 1, x + 1);
        // The block mean is cut, not rounded: a sum of 7 gives 1.
        for (int& c : mean.val) c >>= 2;
        // These weights sum to 0 and the next ones to 1, so any grey lands on 512.
        expectedChroma(y / 2, x) =
            ((16384 - 5526 * mean[0] - 10848 * mean[1] + 16374 * mean[2]) >> 15) + 512;
        expectedChroma(y / 2, x + 1) =
            ((16384 + 16378 * mean[0] - 13714 * mean[1] - 2663 * mean[2]) >> 15) + 512;
      }
    }
    EXPECT_EQ(maxDifference(luma, expectedLuma), 0) << test.from;
    EXPECT_EQ(maxDifference(chroma, expectedChroma), 0) << test.from;
  }
}

TEST(YuvOutput, ClearsEachPlanesPaddingToItsOwnPitch) {
  const cv::Mat white(4, 6, CV_16UC3, cv::Scalar::all(16383));
  // One plane is tightly packed or padded differently from the other, so using one pitch for both
  // would show.
  for (const auto& [lumaPitch, chromaPitch] : {std::pair(16, 6), {7, 10}}) {
    const Output output(white, lumaPitch, chromaPitch, 14);
    // White at 14 bits rounds to 1024, is clamped to 1023 and stays there through matrix and
    // curve; its chroma is neutral.
    for (const auto& [plane, value] : {std::pair(output.luma, 1023), {output.chroma, 512}}) {
      cv::Mat_<uint16_t> expected(plane.size(), 0);
      expected.colRange(0, 6) = value;
      // The extra row lies past the converted image, so even its padding must keep the marker.
      expected.row(plane.rows - 1) = kUntouched;
      EXPECT_EQ(maxDifference(plane, expected), 0);
    }
  }
}

TEST(YuvOutput, WritesNothingFromFewerBits) {
  // An 8-bit source is below the 10-bit output, and the planes must keep the marker throughout.
  const Output output(cv::Mat::zeros(2, 2, CV_16UC3), 2, 2, 8);
  EXPECT_EQ(cv::countNonZero(output.luma != kUntouched), 0);
  EXPECT_EQ(cv::countNonZero(output.chroma != kUntouched), 0);
}

}  // namespace
}  // namespace zephyl::test
