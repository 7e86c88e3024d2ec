#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "pipeline/raw_sharpen.h"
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

}  // namespace
}  // namespace zephyl::test
