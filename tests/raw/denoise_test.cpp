#include "raw/denoise.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "support/environment.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

cv::Mat waveletDenoised(const cv::Mat& raw, int bits, float factor, cv::Mat mask = {}) {
  if (mask.empty()) mask = cv::Mat(raw.size() / 4, CV_8UC1, cv::Scalar(255));
  const cv::Mat result = raw.clone();
  zvk::Mat view = zvk::zvkView(result);
  wavelet_denoise_dcraw(view, zvk::zvkView(mask), bits, QBP_RGGB, factor);
  return result;
}

TEST(FastDenoise, ShrinksEverySampleTowardsItsOwnColoursMean) {
  const cv::Mat_<uint16_t> raw = randomImage({46, 12}, CV_16UC1, 850, 1100);
  for (const BayerPattern pattern : kBayerPatterns) {
    cv::Mat_<uint16_t> expected = raw.clone();
    for (int y = 2; y < raw.rows - 2; ++y) {
      for (int x = 2; x < raw.cols - 2; ++x) {
        const int around =
            BayerLayout(pattern).rgbIndexAt(x, y) == 1
                ? raw(y - 1, x - 1) + raw(y - 1, x + 1) + raw(y + 1, x - 1) + raw(y + 1, x + 1)
                : raw(y - 2, x) + raw(y + 2, x) + raw(y, x - 2) + raw(y, x + 2);
        const int mean = (4 * raw(y, x) + around) / 8;
        const int excess = std::max(std::abs(raw(y, x) - mean) - mean / 32, 0);
        expected(y, x) = std::min(raw(y, x) > mean ? mean + excess : mean - excess, 1023);
      }
    }
    const cv::Mat result = raw.clone();
    zvk::Mat view = zvk::zvkView(result), scratch;
    fastRawDenoise(view, scratch, 1 / 32.f, 10, pattern);
    EXPECT_EQ(maxDifference(result, expected), 0) << pattern;
    EXPECT_EQ(maxDifference(zvk::cvView(scratch), raw), 0);
  }
}

// Against a floating-point transform; the integer hats round at each level. The second case has
// thresholds of about a thousand, so that a percent off a level's noise share shows.
TEST(WaveletDenoise, MatchesAFloatingPointTransformOfTheFirstTile) {
  for (const auto& [low_value, high_value, factor] :
       {std::tuple(3000, 3600, 2.0F), {0, 16000, 8.0F}}) {
    const cv::Mat raw = randomImage({160, 160}, CV_16UC1, low_value, high_value);
    const double threshold = std::trunc(128 * factor);
    cv::Mat low, sum = cv::Mat::zeros(144, 144, CV_64F);
    raw(cv::Rect(0, 0, 144, 144)).convertTo(low, CV_64F);
    int step = 2;
    for (const double noise : {0.8002, 0.2735, 0.1202, 0.0585}) {
      cv::Mat hat = cv::Mat::zeros(2 * step + 1, 1, CV_64F), next;
      hat.at<double>(0) = hat.at<double>(2 * step) = 0.25;
      hat.at<double>(step) = 0.5;
      cv::sepFilter2D(low, next, -1, hat, hat);
      const cv::Mat detail = low - next;
      const double limit = std::trunc(noise * threshold);
      sum += cv::max(detail - limit, 0) + cv::min(detail + limit, 0);
      low = next;
      step *= 2;
    }
    const cv::Mat result = waveletDenoised(raw, 14, factor)({0, 0, 144, 144});
    const double off = maxDifference(interior(result, 30), interior(sum + low, 30));
    EXPECT_LT(off, 6) << factor;
  }
}

TEST(WaveletDenoise, LowersNoiseAlikeOnAnyNumberOfThreads) {
  const Scene scene({800, 700});
  const Camera camera{.gain = 16};
  const cv::Mat noisy = shoot(scene, camera).raw, clean = shootClean(scene, camera).raw;
  const cv::Mat result = waveletDenoised(noisy, 10, 2);
  EXPECT_LT(rmsDifference(result, clean), 0.85 * rmsDifference(noisy, clean));

  // The second row of tiles must not see what the first has written.
  const cv::Mat lower = waveletDenoised(noisy.rowRange(132, 700), 10, 2);
  EXPECT_EQ(maxDifference(lower.rowRange(6, 568), result.rowRange(138, 700)), 0);
  const ScopedCpuCount serial(1);
  EXPECT_EQ(maxDifference(waveletDenoised(noisy, 10, 2), result), 0);
}

TEST(WaveletDenoise, KeepsAFlatMosaicUpToItsEdges) {
  const cv::Mat cell = (cv::Mat_<uint16_t>(2, 2) << 100, 16383, 9000, 0);
  for (const cv::Size cells : {cv::Size(6, 6), {7, 7}, {73, 72}, {80, 139}}) {
    const cv::Mat flat = cv::repeat(cell, cells.height, cells.width);
    EXPECT_EQ(maxDifference(waveletDenoised(flat, 14, 4), flat), 0) << cells;
  }
}

TEST(WaveletDenoise, WritesOnlyMarkedTiles) {
  const cv::Mat raw = randomImage({280, 280}, CV_16UC1, 500, 520);
  cv::Mat mask(70, 70, CV_8UC1, cv::Scalar(32));
  mask({5, 5, 3, 1}) = 255;
  mask({40, 10, 2, 2}) = 33;
  EXPECT_EQ(cv::boundingRect(waveletDenoised(raw, 10, 2, mask) != raw), cv::Rect(138, 6, 132, 132));
  EXPECT_EQ(cv::boundingRect(waveletDenoised(raw, 10, 2) != raw), cv::Rect(6, 6, 268, 268));
}

}  // namespace
}  // namespace zephyl::test
