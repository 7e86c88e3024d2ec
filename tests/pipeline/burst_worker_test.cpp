#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "imgcore/cv_view.h"
#include "pipeline/burst_worker.h"
#include "pipeline/frames.h"
#include "runstate/globals.h"

namespace zephyl::test {
namespace {

TEST(BurstWorker, GivesTheFusionFewerFramesInBrighterScenes) {
  struct Case {
    int count, lux, expected;
  };
  for (const Case& c :
       {Case{6, 340, 4}, Case{3, 100, 1}, Case{8, 329, 5}, Case{8, 330, 6}, Case{8, 359, 6},
        Case{8, 360, 7}, Case{8, 389, 7}, Case{8, 390, 8}, Case{2, 500, 2}}) {
    EXPECT_EQ(fusionFrameCount(c.count, c.lux), c.expected) << c.count << " frames, lux " << c.lux;
  }
}

// The fusion takes at most a threshold of total gain; the rest is held back, restored after the
// RGB denoiser, and for the offset models only once their offset is out.
TEST(BurstWorker, RestoresTheHeldBackGainAfterTheOffset) {
  struct Case {
    int32_t mode;
    float sensor, isp;
    int32_t model;
    float fusionIsp;
    int denoised, expected;
  };
  const Case cases[] = {
      {424, 64, 8, 40, 4, 5000, 10000},          // twice, after the denoise
      {424, 64, 8, 40, 4, 9000, 16383},          // and clipped
      {424, 64, 8, 11, 4, 16383 + 5000, 10000},  // the offset out first
      {424, 64, 8, 15, 4, 16383 - 20, 0},
      {424, 32, 8, 13, 8, 5000, 5000},      // 256: nothing held back
      {424, 32, 8, 40, 8, 20000, 20000},    // nor clipped
      {424, 16, 1, 11, 1, 16383 + 70, 70},  // offset alone
      {9476, 16, 4, 40, 2, 3000, 6000},     // this mode's threshold is 32
      {12314, 16, 4, 40, 2, 3000, 6000},
      {12329, 16, 4, 40, 2, 3000, 6000},
      {12313, 16, 4, 40, 4, 3000, 3000},
      {424, 300, 1, 40, 1, 5000, 5000},  // the fusion takes at least an ISP gain of 1
      // Held back 300.125 / 256, whose Q10 factor 1200.5 rounds up to 1201.
      {424, 1, 300.125f, 40, 256, 1000, (1000 * 1201) >> 10},
  };
  for (const Case& c : cases) {
    GlobalCameraMode = c.mode;
    cv::Mat raw(2, 2, CV_16UC1);
    _tag_RAWImage base = recordOf(raw);
    base.sensorGain = c.sensor;
    base.ispGain = c.isp;
    const FusionGain gain = fusionGainOf(base);
    EXPECT_FLOAT_EQ(gain.isp, c.fusionIsp)
        << "mode " << c.mode << " gains " << c.sensor << " x " << c.isp;

    cv::Mat bgr(2, 3, CV_16SC3, cv::Scalar::all(c.denoised));
    zvk::Mat image = zvk::zvkView(bgr);
    StopWatch watch;
    finishDenoisedImage(image, c.model, gain, watch);
    EXPECT_EQ(bgr.at<cv::Vec3s>(1, 2)[1], c.expected)
        << "model " << c.model << " gains " << c.sensor << " x " << c.isp;
  }
  GlobalCameraMode = 0;
}

// ISP gains far above the threshold leave an extra gain whose Q10 factor, times a 14-bit sample,
// does not fit 32 bits; any such gain still comes out as the product clipped to white.
TEST(BurstWorker, RestoresAHugeHeldBackGainWithoutOverflow) {
  struct Case {
    float isp;
    int denoised, expected;
  };
  // 8500 at sensor gain 4: the fusion takes 64, and 132.8125 (Q10 136000) is held back.
  const Case cases[] = {{8500, 16383, 16383},  {8500, 100, (100 * 136000) >> 10},
                        {8500, 0, 0},          {1e30f, 1, 16383},
                        {1e30f, 16383, 16383}, {8500, -5, -(5 * 136000 + 1023) / 1024},
                        {1e30f, -5, INT16_MIN}};
  for (const Case& c : cases) {
    cv::Mat raw(2, 2, CV_16UC1);
    _tag_RAWImage base = recordOf(raw);
    base.sensorGain = 4;
    base.ispGain = c.isp;
    const FusionGain gain = fusionGainOf(base);
    ASSERT_TRUE(gain.heldBack);
    cv::Mat bgr(2, 3, CV_16SC3, cv::Scalar::all(c.denoised));
    zvk::Mat image = zvk::zvkView(bgr);
    StopWatch watch;
    finishDenoisedImage(image, 40, gain, watch);
    EXPECT_EQ(bgr.at<cv::Vec3s>(1, 2)[0], c.expected) << c.isp << " on " << c.denoised;
  }
}

// What the fusion is told of the base frame's sensor gain: a third in the sensor's own modes up to
// lux index 399, a fifth in two more up to 499, and the gain itself otherwise.
TEST(BurstWorker, SomeModesTellTheFusionOfLessSensorGain) {
  const struct {
    int32_t mode;
    int lux;
    float expected;
  } cases[] = {{418, 399, 10}, {430, 0, 10},   {12292, 399, 10}, {12295, 399, 10}, {430, 400, 30},
               {488, 499, 6},  {1493, 100, 6}, {488, 500, 30},   {1533, 100, 30},  {424, 300, 30}};
  for (const auto& c : cases) {
    GlobalCameraMode = c.mode;
    cv::Mat raw(2, 2, CV_16UC1);
    _tag_RAWImage base = recordOf(raw);
    base.sensorGain = 30;
    base.lux_index = c.lux;
    EXPECT_EQ(fusionSensorGain(base), c.expected) << c.mode << " " << c.lux;
  }
  GlobalCameraMode = 0;
}

// The fused image is clipped to 14 bits, and each channel kept for the noise back-fill: as it is
// for four models, with the denoiser's offset for two, and with the held-back gain for the rest.
TEST(BurstWorker, SplitsTheFusionByTheDenoisersModel) {
  // 3 x 2.5 = 7.5 shows that the gained plane truncates.
  const int16_t samples[] = {-32768, -20, 3, 5000, 16383, 16384, 30000, 32767};
  enum Kind { kPlain, kOffset, kGained };
  const struct {
    int32_t model;
    Kind kind;
  } models[] = {{6, kPlain},   {7, kPlain},   {9, kPlain},   {13, kPlain},  {11, kOffset},
                {15, kOffset}, {8, kGained},  {10, kGained}, {12, kGained}, {14, kGained},
                {16, kGained}, {40, kGained}, {-1, kGained}};
  const float gain = 2.5f;
  for (const auto& m : models) {
    cv::Mat bgr(1, 8, CV_16SC3);
    for (int x = 0; x < 8; ++x) {
      bgr.at<cv::Vec3s>(0, x) = {samples[x], samples[(x + 3) % 8], samples[(x + 5) % 8]};
    }
    const cv::Mat given = bgr.clone();
    std::vector<cv::Mat> planes(3, cv::Mat(1, 8, CV_16SC1, cv::Scalar(-1)));
    for (cv::Mat& p : planes) p = p.clone();
    BurstJob job;
    job.bgr = zvk::zvkView(bgr);
    for (cv::Mat& p : planes) job.planes.push_back(zvk::zvkView(p));
    splitChannels(job, m.model, gain);
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int v = given.at<cv::Vec3s>(0, x)[c];
        const int clipped = std::clamp(v, 0, 16383);
        int image = clipped, plane = clipped;
        if (m.kind == kOffset) {
          image = std::clamp(v + 16383, 0, 32766);
          plane = std::clamp(v, 0, 32766);
        } else if (m.kind == kGained) {
          plane = std::clamp(static_cast<int>(std::trunc(2.5 * clipped)), 0, 16383);
        }
        EXPECT_EQ(bgr.at<cv::Vec3s>(0, x)[c], image) << m.model << " " << v;
        EXPECT_EQ(planes[c].at<int16_t>(0, x), plane) << m.model << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace zephyl::test
