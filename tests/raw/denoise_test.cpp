#include "raw/denoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <tuple>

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
  // The strength is cut to 1/256: 0.0312 gives 7, 1/32 gives 8.
  const cv::Mat_<uint16_t> raw = randomImage({46, 12}, CV_16UC1, 850, 1100);
  for (const BayerPattern pattern : kBayerPatterns) {
    for (const float strength : {1 / 32.f, 0.0312f, 0.f}) {
      const int fixed = static_cast<int>(256 * strength);
      cv::Mat_<uint16_t> expected = raw.clone();
      for (int y = 2; y < raw.rows - 2; ++y) {
        for (int x = 2; x < raw.cols - 2; ++x) {
          const int around =
              BayerLayout(pattern).rgbIndexAt(x, y) == 1
                  ? raw(y - 1, x - 1) + raw(y - 1, x + 1) + raw(y + 1, x - 1) + raw(y + 1, x + 1)
                  : raw(y - 2, x) + raw(y + 2, x) + raw(y, x - 2) + raw(y, x + 2);
          const int mean = (4 * raw(y, x) + around) / 8;
          const int excess = std::max(std::abs(raw(y, x) - mean) - mean * fixed / 256, 0);
          expected(y, x) = std::min(raw(y, x) > mean ? mean + excess : mean - excess, 1023);
        }
      }
      const cv::Mat result = raw.clone();
      zvk::Mat view = zvk::zvkView(result), scratch;
      fastRawDenoise(view, scratch, strength, 10, pattern);
      EXPECT_EQ(maxDifference(result, expected), 0) << pattern << " " << strength;
      EXPECT_EQ(maxDifference(zvk::cvView(scratch), raw), 0);
    }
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

// The integer shrinkage of one 72 x 72 plane as written: three planes, hats that mirror at the
// ends, details shrunk level by level and summed into the first plane.
cv::Mat_<int> plainShrink(const cv::Mat_<int>& image, int threshold) {
  constexpr int n = 72;
  cv::Mat_<int> planes[3] = {image.clone(), cv::Mat_<int>(n, n, 0), cv::Mat_<int>(n, n, 0)};
  const auto mirror = [](int i) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
  const auto hat = [&](const int* line, int step, int scale, int* out, int outStep) {
    int t[n];
    for (int k = 0; k < n; ++k) {
      t[k] = 2 * line[k * step] + line[mirror(k - scale) * step] + line[mirror(k + scale) * step];
    }
    for (int k = 0; k < n; ++k) out[k * outStep] = t[k] >> 2;
  };
  const float noise[4] = {0.8002f, 0.2735f, 0.1202f, 0.0585f};
  int high = 0;
  for (int level = 0; level < 4; ++level) {
    const int scale = 1 << level, low = level % 2 == 0 ? 1 : 2;
    for (int y = 0; y < n; ++y) hat(&planes[high](y, 0), 1, scale, &planes[low](y, 0), 1);
    for (int x = 0; x < n; ++x) hat(&planes[low](0, x), n, scale, &planes[low](0, x), n);
    const int limit = static_cast<int>(noise[level] * static_cast<float>(threshold));
    for (int i = 0; i < n * n; ++i) {
      const auto h = static_cast<int16_t>(planes[high](i) - planes[low](i));
      const int shrunk = h < -limit ? h + limit : h > limit ? h - limit : 0;
      planes[high](i) = shrunk;
      if (level > 0) planes[0](i) += shrunk;
    }
    high = low;
  }
  return planes[0] + planes[2];
}

TEST(WaveletDenoise, EqualsTheIntegerShrinkageInsideTheFirstTile) {
  // For 14 bits the threshold is 128 times the factor, cut: 1001.5 gives 1001, whose shares of
  // the first two levels, 801 and 273, differ from those of 1002 and of a first share of 0.8.
  for (const auto& [low, high, factor] : {std::tuple(3000, 3600, 2.5F), {0, 16000, 7.82421875F}}) {
    const cv::Mat_<uint16_t> raw = randomImage({160, 160}, CV_16UC1, low, high);
    const cv::Mat_<uint16_t> result = waveletDenoised(raw, 14, factor);
    for (int position = 0; position < 4; ++position) {
      const int dy = position / 2, dx = position % 2;
      cv::Mat_<int> plane(72, 72);
      for (int i = 0; i < 72 * 72; ++i) plane(i) = raw(2 * (i / 72) + dy, 2 * (i % 72) + dx);
      const cv::Mat_<int> expected = plainShrink(plane, static_cast<int>(128 * factor));
      for (int i = 3; i < 69; ++i) {
        for (int j = 3; j < 69; ++j) {
          ASSERT_EQ(result(2 * i + dy, 2 * j + dx), std::clamp(expected(i, j), 0, 16383))
              << position << ": " << i << ", " << j;
        }
      }
    }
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
  // Each tile's count also takes the mask's row and column before it, and stops only once the
  // count is over three: four marks down the column that two tiles share mark both.
  mask = 32;
  mask({32, 10, 1, 4}) = 40;
  EXPECT_EQ(cv::boundingRect(waveletDenoised(raw, 10, 2, mask) != raw), cv::Rect(6, 6, 264, 132));
  // A second tile that writes only one column of cells.
  const cv::Mat narrow = raw({0, 0, 146, 146});
  EXPECT_EQ(cv::boundingRect(waveletDenoised(narrow, 10, 2) != narrow), cv::Rect(6, 6, 134, 134));
}

}  // namespace
}  // namespace zephyl::test
