#include "fusion/single_frame_hdr.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

zvk::Mat mosaicOf(const zvk::Mat& bgr, BayerPattern pattern) {
  zvk::Mat raw(bgr.size(), CV_16UC1);
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      raw.at<uint16_t>(y, x) = bgr.at<uint16_t>(y, 3 * x + BayerLayout(pattern).bgrIndexAt(x, y));
    }
  }
  return raw;
}

void brighten(const zvk::Mat& bgr, float evSpan) {
  const zvk::Mat raw = mosaicOf(bgr, QBP_GRBG);
  Single_Bayer_HDR_BGR(raw, bgr, {raw.clone(), raw.clone()}, {}, {}, QBP_GRBG, {}, evSpan, 1);
}

TEST(SingleFrameHdr, BracketsAreExposuresOfTheCellBrightness) {
  std::vector<uint16_t> linear(1024);
  for (int i = 0; i < 1024; ++i) linear[i] = static_cast<uint16_t>(4 * i);
  const struct {
    cv::Scalar bgr;
    std::array<int, 5> baseAndBrackets;
  } cases[] = {{{640, 1280, 3200}, {2640, 82, 165, 330, 660}},
               {{65535, 65535, 65535}, {32767, 1023, 1023, 1023, 1023}}};
  for (const BayerPattern pattern : kBayerPatterns) {
    for (const auto& c : cases) {
      std::vector<zvk::Mat> planes;
      for (int i = 0; i < 5; ++i) planes.emplace_back(2, 3, CV_16SC1);
      raw_hdrframes_down2_4(mosaicOf(filled({6, 4}, CV_16UC3, c.bgr), pattern),
                            {planes.begin() + 1, planes.end()}, planes[0], pattern, linear.data(),
                            3, 1);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(planes[i].at<int16_t>(1, 2), c.baseAndBrackets[i]) << pattern;
    }
  }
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
  EXPECT_EQ(cv::countNonZero(cvView(after).reshape(1) < cvView(before).reshape(1)), 0);
}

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
