#include <gtest/gtest.h>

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
  for (const Case& c : {Case{6, 340, 4}, Case{3, 100, 1}, Case{8, 329, 5}, Case{8, 389, 7},
                        Case{8, 390, 8}, Case{2, 500, 2}}) {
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
      {424, 16, 1, 11, 1, 16383 + 70, 70},  // offset alone
      {9476, 16, 4, 40, 2, 3000, 6000},     // this mode's threshold is 32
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

}  // namespace
}  // namespace zephyl::test
