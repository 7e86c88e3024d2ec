#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tuple>
#include <utility>

#include "burstmerge/records.h"
#include "pipeline/bad_pixels.h"
#include "pipeline/duskweave.h"
#include "pipeline/frames.h"
#include "pipeline/handle.h"
#include "pipeline/run_driver.h"
#include "pipeline/single_frame.h"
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
                   int32_t cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT, bool denoisers = false,
                   int32_t rawDevice = kOnDsp, float gain = 8) {
    param.loglevel = logLevel;
    if (denoisers) {
      // What the night camera's defaults choose.
      param.ai_work_mode = 1;
      param.ai_model_index = kRawModel;
      param.use_hta = rawDevice;
      param.use_hta_rgb = kOnDsp;
      std::ranges::fill(param.ai_model_index_rgb, kRgbModel);
    }
    param.width = kSize.width;
    param.height = kSize.height;
    param.use_vantri = 1;
    param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
    param.cameraMode = cameraMode;
    param.ref_idx = -1;
    param.vqFaceInfo = {0, rects, orientations};
    EXPECT_EQ(Duskweave_Init(nullptr, &handle, &param), 0);
    const Camera camera{.blackLevel = 0, .gain = gain};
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

  Status run(ProcessCallback callback = nullptr, void* userData = nullptr) {
    return Duskweave_RGB_Run(nullptr, handle, &frames, &param, &output, callback, userData);
  }

  static constexpr int32_t kRawModel = 11, kRgbModel = 34, kOnGpu = 0, kOnDsp = 2;

  DuskweaveHandle* handle = nullptr;
  DUSKW_Param param;
  OvraRect rects[4] = {};
  int32_t orientations[4] = {};
  std::vector<Frame> burst;
  Frames frames;
  cv::Mat luma, chroma;
  OvraImage output = {};
};

TEST(Pipeline, OpensTheLowRawDenoiserInTwoModes) {
  struct Case {
    int32_t mode;
    int lux;
    float lowIspGain;
    float darkestEv;
    bool opened;
  };
  const Case cases[] = {{1431, 481, 1, -4, true},       {1431, 480, 1.5f, -4, false},
                        {1430, 480, 1.6f, -4, true},    {1430, 480, 1.6f, -8, false},
                        {1430, 480, 1.6f, -7.5f, true}, {1533, 600, 2, -4, false}};
  for (const Case& c : cases) {
    GlobalCameraMode = c.mode;
    GlobalLuxIndex = c.lux;
    GlobalLowIspGain = c.lowIspGain;
    Frames frames(3);
    frames[0].ev = c.darkestEv;
    EXPECT_EQ(openLowPurelux(frames), c.opened) << c.mode << " " << c.lux << " " << c.lowIspGain;
  }
}

// A parameter block outside the pipeline's limits makes no handle; at the limits it does.
TEST(Pipeline, InitRefusesBlocksOutsideItsLimits) {
  const auto init = [](auto change) {
    DUSKW_Param param;
    param.width = param.height = 4;
    change(param);
    DuskweaveHandle* handle = nullptr;
    const Status code = Duskweave_Init(nullptr, &handle, &param);
    setLogLevel(0);
    if (handle) {
      EXPECT_EQ(handle->use_vantri, 0);  // no burst fusion asked for, and none made
      EXPECT_EQ(handle->zq_vantri_ctx.state, nullptr);
      EXPECT_EQ(handle->hPureluxHandle, nullptr);
      EXPECT_EQ(handle->hPureluxHandle_RGB, nullptr);
      EXPECT_EQ(Duskweave_Uninit(nullptr, handle), 0);
    }
    return std::pair(code, handle != nullptr);
  };
  const std::pair refused(kBadArgument, false), made(kOk, true);
  EXPECT_EQ(init([](DUSKW_Param&) {}), made);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.width = 3; }), refused);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.height = 3; }), refused);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.ai_work_mode = -1; }), refused);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.ai_work_mode = 3; }), refused);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.loglevel = -1; }), refused);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.loglevel = 5; }), refused);
  EXPECT_EQ(init([](DUSKW_Param& p) { p.loglevel = 4; }), made);
}

// What the two denoisers are told at init: the RGB one the first RGB model, the size and its
// device; the RAW one the size, dithering, its device, and the named model or, when none is named,
// the camera mode's. A RAW model that cannot be loaded still leaves its record to be read.
TEST(Pipeline, InitTellsTheDenoisersTheirModelsAndSize) {
  if (!hasOpenCl()) GTEST_SKIP();
  const struct {
    int32_t mode, named, workMode, model;
  } cases[] = {{335, -1, 1, 19}, {1424, -1, 1, 19}, {332, -1, 2, 27}, {347, -1, 1, 27},
               {348, -1, 1, 5},  {1500, -1, 1, 12}, {348, 0, 1, 0},   {1533, 11, 2, 11}};
  for (const auto& c : cases) {
    DUSKW_Param param;
    param.width = 64;
    param.height = 48;
    param.cameraMode = c.mode;
    param.ai_work_mode = c.workMode;
    param.ai_model_index = c.named;
    param.use_hta = 0;
    param.use_hta_rgb = 2;
    const int32_t rgbModels[4] = {34, 1, 2, 3};
    std::ranges::copy(rgbModels, param.ai_model_index_rgb);
    DuskweaveHandle* handle = nullptr;
    Duskweave_Init(nullptr, &handle, &param);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->pPureluxParam_RGB, nullptr) << c.mode;
    const PureluxRGBParam& rgb = *handle->pPureluxParam_RGB;
    EXPECT_EQ(
        std::tuple(rgb.iModelindex_rgb, rgb.iWidth, rgb.iHeight, rgb.iRawformat, rgb.iUse_hta_rgb),
        std::tuple(34, 64, 48, 0, 2));
    ASSERT_NE(handle->pPureluxParam, nullptr) << c.mode;
    const PureluxParam& raw = *handle->pPureluxParam;
    EXPECT_EQ(std::tuple(raw.iModelindex, raw.iWidth, raw.iHeight, raw.iAdd_noise, raw.iUse_hta),
              std::tuple(c.model, 64, 48, 1, 0))
        << c.mode << " " << c.named;
    EXPECT_EQ(handle->ai_workmode, c.workMode);
    Duskweave_Uninit(nullptr, handle);
  }
}

// Bad pixels, which no export switches on, are found on the GPU and corrected in every frame.
TEST(Pipeline, TellsTheRawDenoiserItsBayerCode) {
  const std::pair<int, int32_t> codes[] = {{QBP_RGGB, 1}, {QBP_GRBG, 2}, {QBP_GBRG, 3},
                                           {QBP_BGGR, 0}, {4, 1},        {-1, 1}};
  for (const auto& [pattern, code] : codes) EXPECT_EQ(bayerCodeOf(pattern), code) << pattern;
}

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

// A classification the GPU step refuses (here a last frame of another size than the type map,
// which takes the first frame's) is returned, and no frame is touched.
TEST(Pipeline, ABadPixelStepThatFailsReturnsItsCodeAndKeepsTheFrames) {
  if (!hasOpenCl()) GTEST_SKIP();
  cv::Mat first(32, 32, CV_16UC1, cv::Scalar(300)), last(24, 32, CV_16UC1, cv::Scalar(300));
  first.at<uint16_t>(16, 16) = last.at<uint16_t>(12, 16) = 1023;
  const cv::Mat firstBefore = first.clone(), lastBefore = last.clone();
  Frames frames = {recordOf(first, 10), recordOf(last, 10)};
  EXPECT_NE(bad_pixels_correct_bacth(frames), kOk);
  EXPECT_EQ(cv::norm(first, firstBefore, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(last, lastBefore, cv::NORM_INF), 0);
}

// The GPU step classifies the last frame, with its black level and white balance, at twice the
// neighbours of the sample's own colour and twice the nearest ones balanced by colour (Q10 gains,
// rounded). With gains R 2, G 1, B 3071.6 / 1024 (3072 once rounded) and 100 above black around, a
// sample 350 above black stands out on a red site (2 x 100 x 3 < 350 x 2), 250 on a blue one
// (2 x 100 x 2 < 250 x 3), while 600 on a green one just does not (2 x 100 x 3072 = 600 x 1024).
// The host then corrects every frame where the map says, each against its own neighbours: the
// first frame's red site, 250 above black among neighbours at 150, stays; its blue site, 250 among
// neighbours at 122, takes their value.
TEST(Pipeline, ClassifiesBadPixelsWithTheLastFramesBlackAndTheGainOfEachColour) {
  if (!hasOpenCl()) GTEST_SKIP();
  constexpr int kBlack = 300;
  const cv::Point red(16, 16), blue(19, 19), green(11, 10);
  const std::tuple<cv::Point, int, bool> defects[] = {
      {red, 350, true}, {blue, 250, true}, {green, 600, false}};
  std::vector<cv::Mat> raws;
  Frames frames;
  for (int i = 0; i < 2; ++i) {
    raws.emplace_back(32, 32, CV_16UC1, cv::Scalar(kBlack + 100));
    for (const auto& [at, level, corrected] : defects) raws[i].at<uint16_t>(at) = kBlack + level;
    _tag_RAWImage record = recordOf(raws[i]);
    if (i == 1) {
      record.awb_gain[0] = 2;
      record.awb_gain[2] = 3071.6f / 1024;
    }
    std::fill_n(record.black_level, 4, i == 0 ? 0 : kBlack);
    frames.push_back(record);
  }
  cv::Mat& first = raws[0];
  first.at<uint16_t>(red) = kBlack + 250;
  for (const int dy : {-2, 0, 2}) {
    for (const int dx : {-2, 0, 2}) {
      if (dy != 0 || dx != 0) {
        first.at<uint16_t>(red + cv::Point(dx, dy)) = kBlack + 150;
        first.at<uint16_t>(blue + cv::Point(dx, dy)) = kBlack + 122;
      }
    }
  }
  ASSERT_EQ(bad_pixels_correct_bacth(frames), kOk);
  EXPECT_EQ(first.at<uint16_t>(red), kBlack + 250);
  EXPECT_EQ(first.at<uint16_t>(blue), kBlack + 122);  // 2 x 122 < 250, by a hair
  EXPECT_EQ(first.at<uint16_t>(green), kBlack + 600);
  for (const auto& [at, level, corrected] : defects) {
    EXPECT_EQ(raws[1].at<uint16_t>(at), kBlack + (corrected ? 100 : level)) << at;
  }
}

// A burst whose settings disagree with its EVs fails the first stage; the picture is then the last
// frame developed alone, exactly as the single-frame path develops it.
TEST(Pipeline, AFailedFirstStageShowsTheLastFrameAlone) {
  if (!hasOpenCl()) GTEST_SKIP();
  Capture run;
  run.frames[4].shutter *= 1.4f;  // within the brightest level
  cv::Mat last = run.burst.back().raw.clone();
  _tag_RAWImage alone = run.frames.back();
  alone.data = last.data;
  ASSERT_EQ(run.run(), kBadArgument);
  cv::Mat luma(kSize, CV_16UC1), chroma(kSize.height / 2, kSize.width, CV_16UC1);
  const OvraImage expected = {0,
                              kSize.width,
                              kSize.height,
                              {luma.data, chroma.data},
                              {static_cast<int>(luma.step), static_cast<int>(chroma.step)}};
  ASSERT_EQ(single_frame_demosaic(&alone, &run.param.lsc_table, &expected), 0);
  EXPECT_EQ(cv::norm(run.luma, luma, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(run.chroma, chroma, cv::NORM_INF), 0);
}

// A burst group of two frames leaves the channel planes no third frame to live in.
TEST(Pipeline, DevelopsABurstGroupOfTwoFrames) {
  if (!hasOpenCl()) GTEST_SKIP();
  Capture plain;
  ASSERT_EQ(plain.run(), 0);
  Capture run;
  run.frames.resize(5);  // -4, -2, -2, 0, 0
  ASSERT_EQ(run.run(), 0);
  const double level = cv::mean(plain.luma)[0];
  EXPECT_NEAR(cv::mean(run.luma)[0], level, 0.05 * level);
}

// The reported rectangle is what every narrowing leaves: the fusion's 4-pixel margin and the warp's
// 8 columns and 2 rows inside each frame's cover, which the small shake barely moves.
TEST(Pipeline, ReportsTheAreaThatEveryFrameCovers) {
  if (!hasOpenCl()) GTEST_SKIP();
  for (const uint32_t state : {QEN_ZEPHYL_CAMERA_STATE_BRACKETS, QEN_ZEPHYL_CAMERA_STATE_LINEAR}) {
    Capture run;
    run.param.camerastate = state;
    // One frame a dark level: no merge of the dark bracket narrows the rectangle first.
    run.frames.erase(run.frames.begin() + 2);
    for (size_t i = 0; i < run.frames.size(); ++i) run.frames[i].fd = 40 + static_cast<int>(i);
    ASSERT_EQ(run.run(), 0);
    // The fusion was told the reference's colour gains in B, G, R order, and each burst frame's
    // own descriptor.
    const zq_vantri_ctx& told = run.handle->zq_vantri_ctx;
    const _tag_RAWImage& any = run.frames[0];
    EXPECT_EQ(std::tuple(told.gainB, told.gainG, told.gainR),
              std::tuple(any.awb_gain[2], any.awb_gain[1], any.awb_gain[0]));
    ASSERT_GE(told.count, 2);
    std::vector<int> fds(told.rpc_fd, told.rpc_fd + told.count);
    std::ranges::sort(fds);
    EXPECT_EQ(std::ranges::adjacent_find(fds), fds.end());
    EXPECT_GE(fds.front(), 42);  // frames of the brightest level
    EXPECT_LE(fds.back(), 46);
    const OvraRect& r = run.param.outRect;
    SCOPED_TRACE(testing::Message() << "state " << state << ": " << r.left << ", " << r.top << ", "
                                    << r.right << ", " << r.bottom);
    EXPECT_GE(r.left, 8);
    EXPECT_GE(r.top, 4);
    EXPECT_LE(r.right, kSize.width - 8);
    EXPECT_LE(r.bottom, kSize.height - 4);
    EXPECT_LE(r.left, 8 + 8);
    EXPECT_LE(r.top, 4 + 8);
    EXPECT_GE(r.right, kSize.width - 8 - 8);
    EXPECT_GE(r.bottom, kSize.height - 4 - 8);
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
    EXPECT_EQ(log.contains("ref img valid point "), level >= 2);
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

// The spread of the picture in the flat grey patches, relative to their level.
double flatNoise(const Capture& capture) {
  double sum = 0;
  for (const Patch& grey : Scene(kSize).greys) {
    const cv::Rect inner(grey.area.x + grey.area.width / 4, grey.area.y + grey.area.height / 4,
                         grey.area.width / 2, grey.area.height / 2);
    cv::Scalar mean, spread;
    cv::meanStdDev(capture.luma(inner), mean, spread);
    sum += spread[0] / std::max(mean[0], 1.0);
  }
  return sum / static_cast<double>(Scene(kSize).greys.size());
}

// The night camera's capture runs both neural denoisers: the same picture, with less noise.
TEST(Pipeline, TheNightCameraRunsBothDenoisers) {
  if (!hasOpenCl()) GTEST_SKIP();
  constexpr float gain = 32;  // noisy enough for the denoisers to matter
  Capture plain(2, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, false, Capture::kOnDsp, gain);
  Capture denoised(2, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, true, Capture::kOnDsp, gain);
  {
    const LogCapture log;
    ASSERT_EQ(plain.run(), 0);
    EXPECT_TRUE(log.contains("Purelux_RGB skipped"));
    EXPECT_TRUE(log.contains("Pureluxcpu_Init skipped"));
  }
  {
    const LogCapture log;
    ASSERT_EQ(denoised.run(), 0);
    EXPECT_TRUE(log.contains("Pureluxcpu_Init end and return 0"));
    EXPECT_TRUE(log.contains("Purelux end and return 0"));
    EXPECT_TRUE(log.contains("Purelux_RGB end and return 0"));
    EXPECT_TRUE(log.contains("Pureluxcpu_UnInit end and return 0"));
    EXPECT_FALSE(log.contains("skipped: the handle holds no"));
  }
  setLogLevel(0);
  // The RAW denoiser was told the frame as it is: 14 bits in and out, its gain, neutral colour
  // gains (the frame is already balanced), its size and Bayer code.
  const PureluxParam& told = *denoised.handle->pPureluxParam;
  EXPECT_EQ(std::tuple(told.iInBits, told.iOutBits, told.iGain), std::tuple(14, 14, 32));
  EXPECT_EQ(std::tuple(told.fGainR, told.fGainG, told.fGainB), std::tuple(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(std::tuple(told.iWidth, told.iHeight, told.iBayerCode),
            std::tuple(kSize.width, kSize.height, bayerCodeOf(denoised.frames[0].bayer)));
  // The denoised frame is the middle level's first (input 1, which the dark bracket's merge also
  // writes); the other frame of that level (input 2) is left as the run without denoisers leaves
  // it.
  EXPECT_GT(cv::norm(plain.burst[1].raw, denoised.burst[1].raw, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(plain.burst[2].raw, denoised.burst[2].raw, cv::NORM_INF), 0);
  for (const Patch& grey : Scene(kSize).greys) {
    const double expected = cv::mean(plain.luma(grey.area))[0];
    EXPECT_NEAR(cv::mean(denoised.luma(grey.area))[0], expected, 0.08 * expected + 6)
        << "grey " << grey.bgr[1];
  }
  const double before = flatNoise(plain), after = flatNoise(denoised);
  EXPECT_LT(after, before) << after << " against " << before;
  RecordProperty("flat_noise_ratio", std::to_string(after / before));
}

// Mode 391 takes colour away from a lux index of 450 on, 10 points for every 10 lux up to 50;
// mode 325 develops alike but keeps its colour. At the same lux, past the last step, the chart's
// colours keep half their distance from grey in the fused image, and the output's chroma follows
// that to within a few hundredths (its tone curve bends the stronger colours a little more). A
// step that also saturated by as little as 10 points would leave more than half.
TEST(Pipeline, TakesColourAwayInTheDarkModesByTheirShare) {
  if (!hasOpenCl()) GTEST_SKIP();
  constexpr int kLux = 490;
  const auto chromaOf = [](int32_t mode) {
    Capture run(0, kSize, mode);
    for (_tag_RAWImage& f : run.frames) f.lux_index = kLux;
    EXPECT_EQ(run.run(), 0);
    std::vector<double> distances;
    const cv::Mat uv = run.chroma.reshape(2);
    for (const Patch& p : Scene(kSize).colours) {
      const cv::Rect half(p.area.x / 2, p.area.y / 2, p.area.width / 2, p.area.height / 2);
      const cv::Scalar mean = cv::mean(uv(half));
      distances.push_back(std::hypot(mean[0] - 512, mean[1] - 512));
    }
    return distances;
  };
  const std::vector<double> kept = chromaOf(325), halved = chromaOf(391);
  double sum = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_GT(kept[i], 60) << i;  // colours worth the name
    const double share = halved[i] / kept[i];
    EXPECT_NEAR(share, 0.48, 0.03) << "patch " << i;
    sum += share;
  }
  EXPECT_NEAR(sum / static_cast<double>(kept.size()), 0.485, 0.012);
}

// The fused image loses its purple fringes by the rule of the camera mode and its RGB model: mode
// 492 with the fourth RGB model takes 3.3 times the green share from red instead of 1.3 times, so
// the darkest grey comes out darker and less red (by about 8 of V, against 512 for grey).
TEST(Pipeline, TakesPurpleOutOfTheFusedImageByItsRgbModel) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Patch darkest = Scene(kSize).greys.front();
  const cv::Rect half(darkest.area.x / 2, darkest.area.y / 2, darkest.area.width / 2,
                      darkest.area.height / 2);
  const auto lumaAndV = [&](int32_t model) {
    Capture run(0, kSize, 492);
    for (_tag_RAWImage& f : run.frames) f.lux_index = 490;
    run.param.ai_model_index_rgb[3] = model;
    EXPECT_EQ(run.run(), 0);
    return std::pair(cv::mean(run.luma(darkest.area))[0], cv::mean(run.chroma.reshape(2)(half))[1]);
  };
  const auto [plainLuma, plainV] = lumaAndV(0);
  const auto [redderLuma, redderV] = lumaAndV(35);
  EXPECT_LT(redderV, plainV - 5);
  EXPECT_LT(redderLuma, plainLuma - 3);
}

// Passes every call to the spy, and fails the first allocation of the RAW denoiser's dither tile,
// which it takes with the frame's buffers.
class DitherFailure final : public platform::CallObserver {
 public:
  explicit DitherFailure(PlatformSpy& spy) : spy_(spy) { platform::setCallObserver(this); }
  ~DitherFailure() { platform::setCallObserver(&spy_); }
  int observe(const platform::Call& call) override {
    constexpr int64_t kDitherBytes = int64_t{512} * 512 * 4;
    if (call.service == Service::kMemAlloc && call.arguments[0] == kDitherBytes && !failed_) {
      failed_ = true;
      return 1;
    }
    return spy_.observe(call);
  }

 private:
  PlatformSpy& spy_;
  std::atomic<bool> failed_ = false;
};

// The RAW denoiser's failure is the capture's, nothing stays allocated and the handle stays usable.
TEST(Pipeline, ReturnsFailuresOfTheRawDenoiser) {
  if (!hasOpenCl()) GTEST_SKIP();
  Capture capture(3, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, true);
  {
    PlatformSpy spy;
    const DitherFailure failure(spy);
    const LogCapture log;
    EXPECT_EQ(capture.run(), kOutOfMemory);
    EXPECT_TRUE(log.contains("Pureluxcpu_Init fail and return 4"));
    EXPECT_FALSE(log.contains("Purelux begin"));
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  setLogLevel(0);
  EXPECT_EQ(capture.run(), 0);
}

// Workers that cannot start do their work on the calling thread: the same capture comes out.
TEST(Pipeline, WorkersThatCannotStartRunInline) {
  if (!hasOpenCl()) GTEST_SKIP();
  Capture threaded(0, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, true);
  ASSERT_EQ(threaded.run(), 0);
  Capture inline_(0, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, true);
  PlatformSpy spy;
  spy.failEveryCall(Service::kThreadStart);
  EXPECT_EQ(inline_.run(), 0);
  EXPECT_GE(spy.failedCalls(), 2);
  EXPECT_EQ(spy.liveBlocks(), 0);
  for (const Patch& grey : Scene(kSize).greys) {
    const double expected = cv::mean(threaded.luma(grey.area))[0];
    EXPECT_NEAR(cv::mean(inline_.luma(grey.area))[0], expected, 0.02 * expected + 2);
  }
}

// A cancel is the capture's answer at every call of the callback, those that the RAW denoiser's
// worker makes among them, and leaves nothing allocated.
TEST(Pipeline, ACancelInsideADenoiserIsReturned) {
  if (!hasOpenCl()) GTEST_SKIP();
  struct Answers {
    ProcessUserData record = {};  // what the pipeline reads of the user data comes first
    std::atomic<int> calls = 0;
    int cancelAt = 0;
  };
  const ProcessCallback callback = [](long, long, void* user) -> long {
    auto* answers = static_cast<Answers*>(user);
    return ++answers->calls == answers->cancelAt ? MERR_USER_CANCEL : 0;
  };
  Answers plain, denoised;
  Capture without;
  ASSERT_EQ(without.run(callback, &plain), 0);
  Capture capture(0, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, true);
  ASSERT_EQ(capture.run(callback, &denoised), 0);
  EXPECT_GT(denoised.calls, plain.calls);  // the RAW denoiser asks too
  for (int k = 1; k <= denoised.calls; ++k) {
    SCOPED_TRACE(testing::Message() << "cancel at call " << k);
    Capture cancelled(0, kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, true);
    const PlatformSpy spy;
    Answers answers;
    answers.cancelAt = k;
    EXPECT_EQ(cancelled.run(callback, &answers), MERR_USER_CANCEL);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
}

// The darkest frame's recorded gain may stray from its bracket's: its real EV then lies a little
// above or below -4, where the ghost check starts or stops comparing it with the reference. Either
// way the clipped sign gets its stripes back from the dark frames and the picture keeps its level.
TEST(Pipeline, TheDarkestFramesGainMayStrayFromItsBrackets) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Scene scene(kSize);
  double level = 0;
  for (const float gain : {7.5f, 7.99f, 8.0f, 8.5f, 9.0f, 9.5f, 10.0f, 16.0f}) {
    SCOPED_TRACE(testing::Message() << "darkest frame at gain " << gain);
    Capture capture;
    capture.frames[0].sensorGain = capture.frames[0].totalGain = gain;
    ASSERT_EQ(capture.run(), 0);
    cv::Scalar mean, spread;
    cv::meanStdDev(capture.luma(scene.highlight), mean, spread);
    EXPECT_GT(spread[0], 80);  // plain white has none
    EXPECT_LT(mean[0], 990);
    const double whole = cv::mean(capture.luma)[0];
    if (level == 0) level = whole;
    EXPECT_NEAR(whole, level, 0.03 * level);
  }
}

}  // namespace
}  // namespace zephyl::test
