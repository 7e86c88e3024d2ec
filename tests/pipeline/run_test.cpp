#include <gtest/gtest.h>

#include "pipeline/duskweave.h"
#include "pipeline/frames.h"
#include "pipeline/handle.h"
#include "pipeline/run_driver.h"
#include "runstate/log.h"
#include "support/camera_records.h"
#include "support/environment.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(256, 192);

// A pipeline of its own, and a bracketed burst in the records the exports would make.
struct Capture {
  explicit Capture(int32_t logLevel = 0) {
    param.loglevel = logLevel;
    param.width = kSize.width;
    param.height = kSize.height;
    param.use_vantri = 1;
    param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
    param.cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT;
    param.ref_idx = -1;
    param.vqFaceInfo = {0, rects, orientations};
    EXPECT_EQ(Duskweave_Init(nullptr, &handle, &param), 0);
    const Camera camera{.gain = 8};
    burst = shootBurst(Scene(kSize), camera,
                       {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .reference = 3, .shake = 2});
    for (const Frame& f : burst) {
      _tag_RAWImage record = recordOf(f.raw, camera.depth, camera.pattern);
      record.ev = f.shot.ev;
      record.shutter = 64 * std::exp2(f.shot.ev);
      record.sensorGain = record.totalGain = camera.gain;
      record.awb_gain[0] = camera.whiteBalance[0];
      record.awb_gain[2] = camera.whiteBalance[2];
      record.lux_index = kNightLuxIndex;
      record.ccm[0] = record.ccm[4] = record.ccm[8] = 1;
      frames.push_back(record);
    }
    luma.create(kSize, CV_16UC1);
    chroma.create(kSize.height / 2, kSize.width, CV_16UC1);
    output = {0,
              kSize.width,
              kSize.height,
              {luma.data, chroma.data},
              {static_cast<int>(luma.step), static_cast<int>(chroma.step)}};
  }
  ~Capture() { Duskweave_Uninit(nullptr, handle); }

  Status run() {
    return Duskweave_RGB_Run(nullptr, handle, &frames, &param, &output, nullptr, nullptr);
  }

  DuskweaveHandle* handle = nullptr;
  DUSKW_Param param;
  OvraRect rects[4] = {};
  int32_t orientations[4] = {};
  std::vector<Frame> burst;
  Frames frames;
  cv::Mat luma, chroma;
  OvraImage output = {};
};

// Bad pixels, which no export switches on, are found on the GPU and corrected in every frame.
TEST(Pipeline, CorrectsBadPixelsWhenAsked) {
  if (!hasOpenCl()) GTEST_SKIP();
  for (const bool enabled : {false, true}) {
    Capture run;
    run.param.enable_bpc = enabled;
    const cv::Point hot(101, 77);
    for (Frame& f : run.burst) f.raw.at<uint16_t>(hot) = 1023;
    ASSERT_EQ(run.run(), 0);
    const int spot = run.luma.at<uint16_t>(hot);
    const int around =
        (run.luma.at<uint16_t>(hot.y, hot.x - 3) + run.luma.at<uint16_t>(hot.y, hot.x + 3)) / 2;
    if (enabled) {
      EXPECT_LT(spot - around, 25) << spot << " beside " << around;
    } else {
      EXPECT_GT(spot - around, 60) << spot << " beside " << around;
    }
  }
}

// The pipeline's own log, which no export switches on: every step with its time from level 2, none
// below.
TEST(Pipeline, LogsItsStepsFromLevelTwo) {
  if (!hasOpenCl()) GTEST_SKIP();
  for (const int level : {0, 2}) {
    Capture run(level);
    const LogCapture log;
    ASSERT_EQ(run.run(), 0);
    EXPECT_EQ(log.contains("preprocess end and return 0"), level >= 2);
    EXPECT_EQ(log.contains("bgr_hdr end and return 0"), level >= 2);
    EXPECT_EQ(log.contains("module_name:get_warp_martix"), level >= 2);
    EXPECT_EQ(log.contains("function Duskweave_RGB_Run in"), level >= 1);
  }
  setLogLevel(0);
}

}  // namespace
}  // namespace zephyl::test
