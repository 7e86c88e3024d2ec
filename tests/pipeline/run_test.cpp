#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "burstmerge/records.h"
#include "pipeline/duskweave.h"
#include "pipeline/frames.h"
#include "pipeline/handle.h"
#include "pipeline/run_driver.h"
#include "runstate/log.h"
#include "support/camera_records.h"
#include "support/environment.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(256, 192);

// The camera modes that merge their dark brackets with the merge library at a gain of 8, and a size
// its tiles fit.
constexpr int32_t kLowLightMode = 1173;
const cv::Size kMergeSize(256, 224);

// A pipeline of its own, and a bracketed burst in the records the exports would make.
struct Capture {
  explicit Capture(int32_t logLevel = 0, cv::Size kSize = zephyl::test::kSize,
                   int32_t cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT) {
    param.loglevel = logLevel;
    param.width = kSize.width;
    param.height = kSize.height;
    param.use_vantri = 1;
    param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
    param.cameraMode = cameraMode;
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

// Captures with one to four faces, whichever way the device is held, go through the portrait
// segmenter and the face-mask module, and come out as the scene without faces, the portrait
// lifted.
TEST(Pipeline, MasksTheFacesOfEveryOrientation) {
  if (!hasOpenCl()) GTEST_SKIP();
  Capture plain;
  ASSERT_EQ(plain.run(), 0);
  const double level = cv::mean(plain.luma)[0];
  const int32_t codes[] = {1, 2, 4, 8};
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(testing::Message() << count << " faces, orientation " << codes[count - 1]);
    Capture run(2);
    for (int i = 0; i < count; ++i) {
      const int side = kSize.height / 4, left = 8 + i * kSize.width / 4;
      run.rects[i] = {left, 16, left + side, 16 + side};
      run.orientations[i] = codes[count - 1];
    }
    run.param.vqFaceInfo.lFaceNum = count;
    const LogCapture log;
    ASSERT_EQ(run.run(), 0);
    EXPECT_TRUE(log.contains("QSEG_DoSegment_SoftMaskOut end and return 0"));
    EXPECT_TRUE(log.contains("QVSL_VisalorExtract end and return 0"));
    // The portrait is lifted and the clipped sign differs, but the scene is the one without faces,
    // in place.
    cv::Mat a, b, likeness;
    run.luma.convertTo(a, CV_32F);
    plain.luma.convertTo(b, CV_32F);
    cv::matchTemplate(a, b, likeness, cv::TM_CCOEFF_NORMED);
    EXPECT_GT(likeness.at<float>(0, 0), 0.75f);
    EXPECT_NEAR(cv::mean(run.luma)[0], level, 0.35 * level);
  }
  setLogLevel(0);
}

// The dark bracket of a low-light capture whose darkest frame was taken at a gain of 8 or more goes
// through the merge library. The picture is that of the same burst whose darkest frame was taken
// below that gain, whose bracket the tile fusion merges instead.
TEST(Pipeline, MergesTheDarkBracketWithTheMergeLibrary) {
  if (!hasOpenCl()) GTEST_SKIP();
  Capture merged(2, kMergeSize, kLowLightMode);
  merged.frames[0].sensorGain = merged.frames[0].totalGain = 10;
  {
    const LogCapture log;
    ASSERT_EQ(merged.run(), 0);
    EXPECT_TRUE(log.contains("lowExpousreMFNR 1"));
    EXPECT_TRUE(log.contains("mfdenoise out,errcode=0"));
  }
  Capture fused(2, kMergeSize, kLowLightMode);
  fused.frames[0].sensorGain = fused.frames[0].totalGain = 7.9f;
  {
    const LogCapture log;
    ASSERT_EQ(fused.run(), 0);
    EXPECT_TRUE(log.contains("lowExpousreMFNR 0"));
  }
  setLogLevel(0);

  const Scene scene(kMergeSize);
  const auto meanOf = [](const Capture& c, const cv::Rect& area) {
    return cv::mean(c.luma(area))[0];
  };
  const cv::Rect whole({0, 0}, kMergeSize);
  EXPECT_NEAR(meanOf(merged, whole), meanOf(fused, whole), 0.03 * meanOf(fused, whole));
  for (const Patch& grey : scene.greys) {
    EXPECT_NEAR(meanOf(merged, grey.area), meanOf(fused, grey.area),
                0.04 * meanOf(fused, grey.area) + 4)
        << "grey " << grey.bgr[1];
  }
  cv::Mat difference;
  cv::absdiff(merged.luma, fused.luma, difference);
  EXPECT_LT(cv::mean(difference)[0], 0.03 * meanOf(fused, whole));
  // The clipped sign's stripes, which only the dark frames hold, are there as strongly.
  cv::Scalar mean, ours, theirs;
  cv::meanStdDev(merged.luma(scene.highlight), mean, ours);
  cv::meanStdDev(fused.luma(scene.highlight), mean, theirs);
  EXPECT_NEAR(ours[0], theirs[0], 0.2 * theirs[0]);
}

// A failed merge is the capture's failure, with the single frame as the picture, and leaves nothing
// allocated.
TEST(Pipeline, ReturnsFailuresOfTheMergeLibrary) {
  if (!hasOpenCl()) GTEST_SKIP();
  {
    // Its tiles do not fit 256 x 192.
    Capture small(3, kSize, kLowLightMode);
    small.luma.setTo(0xABCD);
    const LogCapture log;
    EXPECT_EQ(small.run(), kBadArgument);
    EXPECT_TRUE(log.contains("mfdenoise_low fail and return 2"));
    EXPECT_TRUE(log.contains("preprocess fail and return 2"));
    double largest = 0;
    cv::minMaxLoc(small.luma, nullptr, &largest);
    EXPECT_LE(largest, 1023);
  }
  setLogLevel(0);

  // Where the merge library takes its handle in a run that succeeds, and the same call failing.
  int handleCall = -1;
  {
    Capture capture(0, kMergeSize, kLowLightMode);
    const PlatformSpy spy;
    ASSERT_EQ(capture.run(), 0);
    const std::vector<platform::Call> calls = spy.calls(Service::kMemAlloc);
    for (size_t i = 0; i < calls.size() && handleCall < 0; ++i) {
      if (calls[i].arguments[0] == sizeof(HelvarHandle)) handleCall = static_cast<int>(i);
    }
    ASSERT_GE(handleCall, 0);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  Capture capture(0, kMergeSize, kLowLightMode);
  PlatformSpy spy;
  spy.failCall(Service::kMemAlloc, handleCall);
  EXPECT_EQ(capture.run(), kOutOfMemory);
  EXPECT_EQ(spy.failedCalls(), 1);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

}  // namespace
}  // namespace zephyl::test
