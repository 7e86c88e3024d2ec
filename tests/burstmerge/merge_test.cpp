#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "merged_burst.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(1024, 768);
const Camera kCamera = {.gain = 8};

const Scene& street() {
  static const Scene scene(kSize);
  return scene;
}

std::vector<Frame> handHeld(int frames, const MovingObject& object = {}) {
  return shootBurst(
      street(), kCamera,
      {.evs = std::vector<float>(frames), .shake = 5, .rotation = 0.2f, .object = object});
}

const cv::Mat& clean() {
  static const cv::Mat raw = shootClean(street(), kCamera).raw;
  return raw;
}

// Of the chart's darker greys, as the gain over the base frame.
double flatGainDb(const cv::Mat& merged, const cv::Mat& noisy) {
  double sum = 0;
  for (int i = 0; i < 5; ++i) {
    const cv::Rect area = street().greys[i].area;
    sum += psnr(merged(area), clean()(area), 1) - psnr(noisy(area), clean()(area), 1);
  }
  return sum / 5;
}

double wholeGainDb(const cv::Mat& merged, const cv::Mat& noisy) {
  return psnr(interior(merged, 48), interior(clean(), 48), 1) -
         psnr(interior(noisy, 48), interior(clean(), 48), 1);
}

TEST(BurstMerge, DenoisesEightFramesWithoutSeamsAlikeOnAnyNumberOfThreads) {
  const std::vector<Frame> burst = handHeld(8);
  MergedBurst parallel(burst, kCamera), serial(burst, kCamera);
  ASSERT_EQ(parallel.run(), kOk);
  const double flat = flatGainDb(parallel.merged, burst[0].raw);
  EXPECT_GE(flat, 6);
  const double whole = wholeGainDb(parallel.merged, burst[0].raw);
  // Whole images lose at sharp edges, which the merge takes from frames placed to the nearest
  // cell; the flat gain is what it is for.
  RecordProperty("flat_gain_db_8", std::to_string(flat));
  RecordProperty("whole_gain_db_8", std::to_string(whole));
  std::printf("gain over the base frame: flat %.2f dB, whole image %.2f dB with eight frames\n",
              flat, whole);
  if (const char* path = std::getenv("BURSTMERGE_PICTURE")) {
    writePng(path, parallel.merged, (1 << kCamera.depth) - 1);
  }

  // A seam would make the columns next to a tile's edge stand out of the mean error of the sky.
  const cv::Rect sky(32, 32, 960, 40);
  cv::Mat error, columns, smooth, deviation;
  cv::subtract(parallel.merged(sky), clean()(sky), error, {}, CV_32F);
  cv::reduce(error, columns, 0, cv::REDUCE_AVG);
  cv::blur(columns, smooth, {17, 1});
  deviation = cv::abs(columns - smooth);
  const double typical = cv::mean(deviation)[0];
  const int tileStep = 2 * ((kSize.width / 2 / 14 + 2) & ~3);
  for (int edge = tileStep; edge + 2 < sky.x + sky.width; edge += tileStep) {
    const cv::Rect around(edge - sky.x - 2, 0, 4, 1);
    EXPECT_LT(cv::mean(deviation(around))[0], 3 * typical + 0.2) << edge;
  }

  const ScopedCpuCount one(1);
  ASSERT_EQ(serial.run(), kOk);
  EXPECT_EQ(maxDifference(serial.merged, parallel.merged), 0);
  EXPECT_EQ(maxDifference(serial.low, parallel.low), 0);
}

TEST(BurstMerge, GainsWithFiveFramesAndCoversTheFramesInItsRectangle) {
  const std::vector<Frame> burst = handHeld(5);
  MergedBurst merged(burst, kCamera);
  ASSERT_EQ(merged.run(), kOk);
  const double whole = wholeGainDb(merged.merged, burst[0].raw);
  RecordProperty("whole_gain_db_5", std::to_string(whole));
  std::printf("gain over the base frame: whole image %.2f dB with five frames\n", whole);
  EXPECT_GT(flatGainDb(merged.merged, burst[0].raw), 4.5);
  EXPECT_GT(merged.rect.right - merged.rect.left, kSize.width - 64);
  EXPECT_GT(merged.rect.bottom - merged.rect.top, kSize.height - 64);
}

}  // namespace
}  // namespace zephyl::test
