/*
 * Tests the brightening of a single frame through exposures simulated from its own Bayer mosaic.
 * mosaicOf turns a colour picture into the raw frame that belongs to it, and Single_Bayer_HDR_BGR
 * then changes the colour picture in place. The tests check the half-size base and brackets by
 * hand-worked numbers, the whole driver against its steps rebuilt here, and finally what must hold
 * for a scene and for flat black and white.
 */
#include "fusion/single_frame_hdr.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/coding_curves.h"
#include "fusion/laplacian_blend.h"
#include "fusion/weight_masks.h"
#include "raw/bit_depth.h"
#include "raw/preview_curve.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

// Keeps one of the three interleaved samples per pixel, the one whose colour the pattern puts at
// that position, so raw and bgr describe the same picture.
zvk::Mat mosaicOf(const zvk::Mat& bgr, BayerPattern pattern) {
  zvk::Mat raw(bgr.size(), CV_16UC1);
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      raw.at<uint16_t>(y, x) = bgr.at<uint16_t>(y, 3 * x + BayerLayout(pattern).bgrIndexAt(x, y));
    }
  }
  return raw;
}

// The mosaic is taken first because the call overwrites bgr.
void brighten(const zvk::Mat& bgr, float evSpan) {
  const zvk::Mat raw = mosaicOf(bgr, QBP_GRBG);
  Single_Bayer_HDR_BGR(raw, bgr, {raw.clone(), raw.clone()}, {}, {}, QBP_GRBG, {}, evSpan, 1);
}

TEST(SingleFrameHdr, BracketsAreExposuresOfTheCellBrightness) {
  std::vector<uint16_t> linear(1024);
  // A straight-line table leaves the brackets proportional to the base. With a span of 3 they are
  // 2640 over 32, 16, 8 and 4, rounded down; white is held to 32767 in the base and to 1023 in the
  // brackets.
  for (int i = 0; i < 1024; ++i) linear[i] = static_cast<uint16_t>(4 * i);
  // A span of 2.5 EV gives gains of 2^-4.25, 2^-3.5 and 2^-2.5, cut to 53, 90 and 181 / 1024.
  const struct {
    cv::Scalar bgr;
    float evSpan;
    std::array<int, 5> baseAndBrackets;
  } cases[] = {{{640, 1280, 3200}, 3, {2640, 82, 165, 330, 660}},
               {{640, 1280, 3200}, 2.5f, {2640, 82, 136, 232, 466}},
               {{65535, 65535, 65535}, 3, {32767, 1023, 1023, 1023, 1023}}};
  for (const BayerPattern pattern : kBayerPatterns) {
    for (const auto& c : cases) {
      std::vector<zvk::Mat> planes;
      // Plane 0 is the base and planes 1 to 4 are the brackets, each with one pixel per 2 x 2 cell
      // of the 6 x 4 mosaic.
      for (int i = 0; i < 5; ++i) planes.emplace_back(2, 3, CV_16SC1);
      raw_hdrframes_down2_4(mosaicOf(filled({6, 4}, CV_16UC3, c.bgr), pattern),
                            {planes.begin() + 1, planes.end()}, planes[0], pattern, linear.data(),
                            c.evSpan, 1);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(planes[i].at<int16_t>(1, 2), c.baseAndBrackets[i]) << pattern;
    }
  }

  // The two greens are averaged, rounding down: 647 + 1280 + 3200 + 5 * 3200 = 21127, over 8.
  const cv::Mat cell = (cv::Mat_<uint16_t>(2, 2) << 647, 3200, 3201, 1280);
  std::vector<zvk::Mat> planes;
  for (int i = 0; i < 5; ++i) planes.emplace_back(1, 1, CV_16SC1);
  raw_hdrframes_down2_4(owned(cell), {planes.begin() + 1, planes.end()}, planes[0], QBP_RGGB,
                        linear.data(), 3, 1);
  // Rounding the green mean up to 3201 would give 21133 / 8, hence 2641, so this value tells the
  // two roundings apart.
  EXPECT_EQ(planes[0].at<int16_t>(0, 0), 2640);
}

// The driver written out from its steps after the brackets: the fusion by the plain weights, the
// contrast equalisation in OpenCV, the gain of each half-size pixel, smoothed and enlarged.
TEST(SingleFrameHdr, FollowsItsStepsExactly) {
  const ScopedRun run(1533);
  const cv::Size size(96, 64), half = size / 2;
  cv::Mat smooth = randomImage(size, CV_32FC3, 0, 1, 5), image;
  cv::GaussianBlur(smooth, smooth, {0, 0}, 3);
  cv::normalize(smooth, smooth, 0, 32000, cv::NORM_MINMAX);
  smooth.convertTo(image, CV_16UC3);
  image(cv::Rect(10, 10, 8, 8)).setTo(0);        // a black block keeps its value
  image(cv::Rect(40, 20, 12, 12)).setTo(1);      // a nearly black one gets the largest gain
  image(cv::Rect(70, 30, 12, 12)).setTo(32767);  // and a white one the least
  const zvk::Mat bgr = owned(image);
  const zvk::Mat raw = mosaicOf(bgr, QBP_RGGB);

  std::vector<zvk::Mat> brackets, weights;
  for (int i = 0; i < 4; ++i) {
    brackets.emplace_back(half.height, half.width, CV_16SC1);
    weights.emplace_back(half.height, half.width, CV_16SC1);
  }
  const zvk::Mat base(half.height, half.width, CV_16SC1);
  raw_hdrframes_down2_4(raw, brackets, base, QBP_RGGB, previewToneCurve().data(), 5, 1);
  calc_weight_mask(brackets, weights, 12);
  zvk::Mat fused;
  Laplacianblending(brackets, weights, fused, {}, {}, {}, {}, {}, {}, 12, true, 0, {});
  cv::Mat equalised;
  // CLAHE works on 8-bit or 16-bit samples, so the fused 12-bit codes are scaled up by 16 first
  // and brought down to 10 bits afterwards to index the linearisation curve.
  cvView(fused).convertTo(equalised, CV_16U, 16);
  cv::createCLAHE(1.2, {4, 4})->apply(equalised, equalised);
  CovertRawToCertainBit(equalised.data, equalised.data, equalised.cols, equalised.rows,
                        static_cast<int>(equalised.step), 16, 12);
  CovertRawToCertainBit(equalised.data, equalised.data, equalised.cols, equalised.rows,
                        static_cast<int>(equalised.step), 12, 10);
  cv::Mat_<uint16_t> gain(half);
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      const int m = base.at<uint16_t>(y, x);
      const int lifted = linearisationCurve()[equalised.at<uint16_t>(y, x)] << 10;
      // A gain of 128 means times one, so the limits are 1 and 96 times and nothing gets darker. A
      // base of 2640 with a linearised level of 660 gives 660 * 1024 / 2640 = 256, a doubling. A
      // black base takes 128 because it cannot be divided by.
      gain(y, x) = static_cast<uint16_t>(m == 0 ? 128 : std::clamp(lifted / m, 128, 12288));
    }
  }
  cv::boxFilter(gain, gain, -1, {3, 3});
  cv::Mat_<uint16_t> fullGain;
  cv::resize(gain, fullGain, size, 0, 0, cv::INTER_LINEAR);
  cv::Mat_<cv::Vec3w> expected = image.clone();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The product is cut, not rounded: a sample of 5 with gain 200 gives 1000 >> 7 = 7.
        expected(y, x)[c] = static_cast<uint16_t>(
            std::min((uint32_t{expected(y, x)[c]} * fullGain(y, x)) >> 7, 32767u));
      }
    }
  }
  // Both limits must still occur after the smoothing, or the comparison could pass without testing
  // them. The 12-pixel blocks span 6 half-size pixels, so the 3 x 3 mean leaves their middle
  // unchanged.
  ASSERT_GT(cv::countNonZero(gain == 12288), 0);
  ASSERT_GT(cv::countNonZero(gain == 128), 0);

  Single_Bayer_HDR_BGR(raw, bgr, {raw.clone(), raw.clone()}, {}, {}, QBP_RGGB, {}, 5, 1);
  EXPECT_EQ(maxDifference(cvView(bgr), expected), 0);
}

TEST(SingleFrameHdr, LiftsShadowsMoreThanHighlightsAndKeepsColours) {
  const ScopedRun run(1533);
  const Scene scene({512, 384});
  const zvk::Mat before = expose(scene.radiance, -2);  // an eighth of the 15-bit range
  const zvk::Mat after = before.clone();
  brighten(after, 4);

  const auto gainOf = [&](cv::Rect area, int channel) {
    return cv::mean(cvView(after)(area))[channel] / cv::mean(cvView(before)(area))[channel];
  };
  EXPECT_GT(gainOf(scene.greys[0].area, 1), 6);
  EXPECT_LT(gainOf(scene.highlight, 1), gainOf(scene.greys[0].area, 1) / 2);
  for (const Patch& patch : scene.colours) {
    EXPECT_NEAR(gainOf(patch.area, 0) / gainOf(patch.area, 2), 1, 0.02);
  }
  // Viewed as single channels, the comparison covers each sample: none may end up darker than
  // before.
  EXPECT_EQ(cv::countNonZero(cvView(after).reshape(1) < cvView(before).reshape(1)), 0);
}

// Black stays 0 under any gain, and white stays put because the gain is at least one and the
// result is capped at 32767. The wide span of 40 must not change that, nor a 4 x 2 picture whose
// half-size planes are just 2 x 1.
TEST(SingleFrameHdr, LeavesBlackAndWhite) {
  for (const cv::Size size : {cv::Size(4, 2), cv::Size(70, 50)}) {
    for (const int value : {0, 32767}) {
      const zvk::Mat bgr = filled(size, CV_16UC3, cv::Scalar::all(value));
      brighten(bgr, 40);
      EXPECT_EQ(cv::countNonZero(cvView(bgr).reshape(1) != value), 0) << size;
    }
  }
}

}  // namespace
}  // namespace zephyl::test
