#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "burstmerge/driver.h"
#include "burstmerge/merge.h"
#include "burstmerge/records.h"
#include "merged_burst.h"
#include "support/environment.h"
#include "support/pictures.h"
#include "support/platform_spy.h"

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

TEST(BurstMerge, PlacesFramesShiftedByWholeCellsExactly) {
  // Frames moved by whole cells can be placed without any error, so the whole image, sharp edges
  // and all, gains as much as the flat greys; a frame cut out one cell off would blur every edge.
  constexpr int kShifts[8][2] = {{0, 0},   {2, -2}, {-4, 2}, {4, 4},
                                 {-2, -4}, {6, 0},  {0, 6},  {-6, -2}};
  std::vector<Frame> burst;
  for (const auto& [dx, dy] : kShifts) {
    Shot shot;
    shot.seed = 100 + burst.size();
    shot.frameToScene = cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1);
    burst.push_back(shoot(street(), kCamera, shot));
  }
  MergedBurst merged(burst, kCamera);
  ASSERT_EQ(merged.run(), kOk);
  EXPECT_GT(wholeGainDb(merged.merged, burst[0].raw), 7);
}

TEST(BurstMerge, LeavesNoGhostOfAMovingObject) {
  const MovingObject object = {
      .area = {60, 560, 200, 160}, .step = {90, 0}, .bgr = {0.8f, 0.8f, 0.8f}};
  const std::vector<Frame> burst = handHeld(8, object);
  MergedBurst merged(burst, kCamera);
  ASSERT_EQ(merged.run(), kOk);
  const cv::Mat truth = shootClean(street(), kCamera, burst[0].shot).raw;
  for (const Frame& frame : burst) {
    // More than 32 pixels inside the object's outline in each frame.
    const cv::Rect core = frame.shot.object.area + cv::Point(33, 33) - cv::Size(66, 66);
    const double contrast =
        std::abs(cv::mean(truth(object.area))[0] - cv::mean(clean()(frame.shot.object.area))[0]);
    EXPECT_LT(std::abs(cv::mean(merged.merged(core))[0] - cv::mean(truth(core))[0]),
              0.1 * contrast);
  }
}

// The frames of a burst, in the caller's records, for the failure cases.
std::vector<OvraImage> imagesOf(const std::vector<Frame>& frames) {
  std::vector<OvraImage> images;
  for (const Frame& frame : frames) images.push_back(frame.image());
  return images;
}

// Identical frames without noise merge into themselves: the merge's 14 bits come back to each
// depth exactly, clipped highlights at the depth's white included, and the quarter-size weights
// are whole.
TEST(BurstMerge, IdenticalFramesComeBackAtTheirOwnDepth) {
  for (const int depth : {10, 12, 14}) {
    const Camera camera = {.depth = depth};
    const Frame frame = shootClean(street(), camera, {.ev = 2});
    MergedBurst merged(std::vector<Frame>(3, frame), camera);
    ASSERT_EQ(merged.run(), kOk);
    EXPECT_EQ(maxDifference(merged.merged, frame.raw), 0) << depth;
    EXPECT_GT(cv::countNonZero(merged.merged == camera.whiteLevel()), 40000) << depth;
    // Each frame beside the base weighs 255 everywhere; the quarter-size sum of the two, rounded
    // up by 255 and divided by the frame count, is 255 again.
    EXPECT_EQ(cv::countNonZero(merged.low != 255), 0) << depth;
    // The tone mapping knows 10-bit frames only, and other depths are refused before the merge.
    if (depth != 10) {
      merged.merged.setTo(0);
      EXPECT_EQ(merged.merge(1), kBadArgument) << depth;
      EXPECT_EQ(cv::countNonZero(merged.merged), 0) << depth;
    }
  }
}

TEST(BurstMerge, RefusesBurstsItCannotAlignOrMerge) {
  const std::vector<Frame> small =
      shootBurst(Scene::textured({256, 192}), kCamera, {.evs = std::vector<float>(21)});
  std::vector<OvraImage> images = imagesOf(small);
  HelvarHandle* handle = nullptr;
  ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
  const HelvarParam param = paramsOf(kCamera);
  QHelvar_SetParam(nullptr, handle, &param);
  HelvarRunTuning tuning = tuningOf(kCamera);
  cv::Mat out(small[0].raw.size(), CV_16UC1), low(small[0].raw.size() / 4, CV_16UC1);
  OvraImage outImage = {
      images[0].u32PixelArrayFormat, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}};
  OvraImage lowImage = {
      images[0].u32PixelArrayFormat, low.cols, low.rows, {low.data}, {static_cast<int>(low.step)}};
  const auto run = [&](int n, int extra) {
    OvraRect rect{};
    return QHelvar_RunHelvarImage(nullptr, handle, images.data(), n, extra, 0, 80, &outImage,
                                  &lowImage, &tuning, &rect, nullptr, nullptr);
  };
  const auto process = [&](int n, int base) {
    return QHelvar_ProcessFrames_MT(nullptr, handle, images.data(), n, 0, 3, &base, 1);
  };
  // More frames than the handle holds, or a base outside the burst.
  EXPECT_EQ(process(21, 0), kBadArgument);
  EXPECT_EQ(process(4, 4), kBadArgument);
  EXPECT_EQ(process(4, -1), kBadArgument);
  // As many as the tracker follows are aligned; more run out of memory, and no merge runs on warps
  // never made.
  EXPECT_EQ(process(16, 15), kOk);
  for (const int n : {17, 20}) {
    EXPECT_EQ(process(n, 0), kOutOfMemory) << n;
    EXPECT_EQ(run(n, 0), kBadArgument) << n;
  }
  // Aligned, but too small for the tile grid: the last tile would be empty.
  ASSERT_EQ(process(4, 3), kOk);
  EXPECT_EQ(run(4, 0), kBadArgument);
  EXPECT_EQ(run(3, 0), kBadArgument);  // not the frames that were aligned
  // No frames: nothing to merge and nothing written, the rectangle included.
  out.setTo(7);
  low.setTo(7);
  OvraRect untouched = {-1, -1, -1, -1};
  EXPECT_EQ(QHelvar_RunHelvarImage(nullptr, handle, images.data(), 0, 0, 0, 80, &outImage,
                                   &lowImage, &tuning, &untouched, nullptr, nullptr),
            kOk);
  EXPECT_EQ(std::tie(untouched.left, untouched.top, untouched.right, untouched.bottom),
            std::make_tuple(-1, -1, -1, -1));
  EXPECT_EQ(cv::countNonZero(out != 7), 0);
  EXPECT_EQ(cv::countNonZero(low != 7), 0);
  EXPECT_EQ(run(4, 1), kBadArgument);
  EXPECT_EQ(QHelvar_HELVAR_Uninit(nullptr, nullptr, handle), kOk);
  EXPECT_EQ(QHelvar_HELVAR_Uninit(nullptr, nullptr, nullptr), kOutOfMemory);
  // No memory for a handle: the pointer is left as it was.
  PlatformSpy spy;
  spy.failCall(Service::kMemAlloc, 0);
  HelvarHandle* none = handle;
  EXPECT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &none, 4), kOutOfMemory);
  EXPECT_EQ(none, handle);
}

// The parameters become the levels that the resampling reads: each position's black level, its
// white-balance gain in Q10 rounded to nearest, the ISP gain as the digital gain and an extra gain
// of one, whatever the block's own extra gain.
TEST(BurstMerge, ParametersBecomeTheResamplingsLevels) {
  HelvarHandle* handle = nullptr;
  ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
  HelvarParam param{};
  const uint32_t black[4] = {60, 61, 62, 63};
  std::copy_n(black, 4, param.blackLevel);
  const float gains[4] = {1.0f, 2.0f, 1.2345f, 1.0005f};  // 1024.512 rounds up
  std::copy_n(gains, 4, param.wbGain);
  param.sensorGain = 6;
  param.ispGain = 1.5f;
  param.extraGain = 2;
  ASSERT_EQ(QHelvar_SetParam(nullptr, handle, &param), kOk);
  EXPECT_EQ(handle->stLevels.black, (std::array<uint32_t, 4>{60, 61, 62, 63}));
  EXPECT_EQ(handle->stLevels.gainQ10, (std::array<int32_t, 4>{1024, 2048, 1264, 1025}));
  EXPECT_EQ(handle->stLevels.digitalGain, 1.5f);
  EXPECT_EQ(handle->stLevels.extraGain, 1.0f);
  EXPECT_EQ(QHelvar_HELVAR_Uninit(nullptr, nullptr, handle), kOk);
}

// No frames, and more candidates for the base than frames: only the burst's own frames are read.
TEST(BurstMerge, AlignsOnlyTheFramesItIsGiven) {
  const Camera camera;
  std::vector<Frame> burst;
  for (const float blur : {2.0f, 1.0f, 0.0f})
    burst.push_back(shoot(street(), camera, {.blur = blur}));
  MergedBurst merged(burst, camera);
  QHelvar_SetParam(nullptr, merged.handle, &merged.param);
  int base = 0;
  EXPECT_EQ(
      QHelvar_ProcessFrames_MT(nullptr, merged.handle, merged.images.data(), 0, 0, 3, &base, 1),
      kBadArgument);
  ASSERT_EQ(
      QHelvar_ProcessFrames_MT(nullptr, merged.handle, merged.images.data(), 3, 1, 9, &base, 1),
      kOk);
  EXPECT_EQ(merged.handle->u16BaseIndex, 2);
}

// A frame narrower or shorter than one Bayer cell is refused before anything is made of it.
TEST(BurstMerge, RefusesFramesWithoutAWholeCell) {
  const std::vector<Frame> burst = handHeld(3);
  for (const auto& [width, height] : {std::pair{1, 64}, {64, 1}}) {
    MergedBurst merged(burst, kCamera);
    for (OvraImage& f : merged.images) f.i32Width = width, f.i32Height = height;
    EXPECT_EQ(merged.align(), kBadArgument) << width << " x " << height;
  }
}

// One gate per frame in frame-by-frame mode, at most as many as the handle has frames.
TEST(BurstMerge, FrameSyncMakesAGateForEachFrameUpToTheHandlesRoom) {
  HelvarHandle* handle = nullptr;
  ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
  // What a merge leaves behind the gates is no gate.
  handle->rtValid = {8, 8, 1016, 760};
  for (const auto& [frames, gates] : {std::pair{3, 3}, {20, 20}, {25, 20}}) {
    ASSERT_EQ(QHelvar_SetFrameSyncMode(nullptr, handle, kHelvarFrameSync, frames, 0), kOk);
    EXPECT_EQ(QHelvar_OpenFrameGate(nullptr, handle, gates - 1), kOk) << frames;
    EXPECT_EQ(QHelvar_OpenFrameGate(nullptr, handle, gates), kBadArgument) << frames;
    EXPECT_EQ(QHelvar_OpenFrameGate(nullptr, handle, -1), kBadArgument) << frames;
  }
  EXPECT_EQ(QHelvar_HELVAR_Uninit(nullptr, nullptr, handle), kOk);
}

TEST(BurstMerge, RefusesFramesOrOutputsUnlikeTheAlignedOnes) {
  // Every frame, the first included, must be the burst that was aligned, and the output its size
  // and format; anything else is refused before a tile is merged.
  const std::vector<Frame> burst = handHeld(3);
  struct Case {
    const char* what;
    int frame;  // -1: the output, -2: every frame and the output
    void (*spoil)(OvraImage&);
  };
  const Case cases[] = {
      {"first frame without samples", 0, [](OvraImage& f) { f.ppu8Plane[0] = nullptr; }},
      {"last frame without samples", 2, [](OvraImage& f) { f.ppu8Plane[0] = nullptr; }},
      {"narrower frame", 1, [](OvraImage& f) { f.i32Width -= 2; }},
      {"shorter frame", 2, [](OvraImage& f) { f.i32Height -= 2; }},
      {"frame of another depth", 1, [](OvraImage& f) { f.u32PixelArrayFormat += 8; }},
      {"narrower output", -1, [](OvraImage& f) { f.i32Width -= 2; }},
      {"shorter output", -1, [](OvraImage& f) { f.i32Height -= 2; }},
      {"output of another depth", -1, [](OvraImage& f) { f.u32PixelArrayFormat += 8; }},
      {"wider output", -1, [](OvraImage& f) { f.i32Width += 2; }},
      {"taller output", -1, [](OvraImage& f) { f.i32Height += 2; }},
      {"a burst of another depth than the aligned one", -2,
       [](OvraImage& f) { f.u32PixelArrayFormat += 8; }},
  };
  for (const Case& c : cases) {
    MergedBurst merged(burst, kCamera);
    ASSERT_EQ(merged.align(), kOk);
    // Room for an output larger than the frames.
    cv::Mat roomy(merged.merged.rows + 2, merged.merged.cols + 2, CV_16UC1, cv::Scalar(0));
    OvraImage out = merged.image(roomy);
    out.i32Width = merged.merged.cols;
    out.i32Height = merged.merged.rows;
    OvraImage outLow = merged.image(merged.low);
    std::vector<OvraImage> frames = merged.images;
    if (c.frame == -2) {
      for (OvraImage& f : frames) c.spoil(f);
    }
    c.spoil(c.frame < 0 ? out : frames[c.frame]);
    EXPECT_EQ(QHelvar_RunHelvarImage(nullptr, merged.handle, frames.data(), 3, 0, 0, 80, &out,
                                     &outLow, &merged.tuning, &merged.rect, nullptr, nullptr),
              kBadArgument)
        << c.what;
    EXPECT_EQ(cv::countNonZero(roomy), 0) << c.what;
  }
  // Fewer frames than were aligned, or the frames of an alignment that was then refused, have no
  // warps of their own.
  MergedBurst merged(burst, kCamera);
  ASSERT_EQ(merged.align(), kOk);
  OvraImage out = merged.image(merged.merged);
  EXPECT_EQ(QHelvar_RunHelvarImage(nullptr, merged.handle, merged.images.data(), 2, 0, 0, 80, &out,
                                   nullptr, &merged.tuning, &merged.rect, nullptr, nullptr),
            kBadArgument);
  const int outside = 3;
  EXPECT_EQ(
      QHelvar_ProcessFrames_MT(nullptr, merged.handle, merged.images.data(), 3, 0, 3, &outside, 1),
      kBadArgument);
  EXPECT_EQ(merged.merge(), kBadArgument);
  EXPECT_EQ(cv::countNonZero(merged.merged), 0);
}

// Whether the grid fits small frames goes up and down with the size; callers ask before they merge.
TEST(BurstMerge, SaysWhichSizesItsGridFits) {
  for (const cv::Size size : {cv::Size(160, 160), cv::Size(200, 200), cv::Size(256, 224),
                              cv::Size(256, 192), cv::Size(320, 312)}) {
    MergedBurst burst(shootBurst(Scene::textured(size), kCamera, {.evs = {0, 0}}), kCamera);
    ASSERT_EQ(burst.align(), kOk) << size;
    EXPECT_EQ(burst.merge() == kOk, HelvarMergeFits(size.width, size.height)) << size;
  }
  EXPECT_FALSE(HelvarMergeFits(256, 192));
  EXPECT_TRUE(HelvarMergeFits(256, 224));
  EXPECT_TRUE(HelvarMergeFits(730, 730));
  // The last column (row) must keep at least one cell past 13 steps, a step being a fourteenth
  // of the cells plus two, rounded down to a multiple of 4: a side of 278 (139 cells, step 8)
  // fits, one of 280 (140 cells, step 12) is 16 cells short.
  const auto fits = [](int side) {
    const int cells = side / 2;
    return cells - 13 * ((cells / 14 + 2) / 4 * 4) > 0;
  };
  for (int side = 160; side <= 800; ++side) {
    EXPECT_EQ(HelvarMergeFits(side, 730), fits(side)) << side;
    EXPECT_EQ(HelvarMergeFits(730, side), fits(side)) << side;
  }
  EXPECT_FALSE(HelvarMergeFits(320, 280));
  EXPECT_TRUE(HelvarMergeFits(320, 278));
}

TEST(BurstMerge, ChoosesTheSharpestCandidateAsBase) {
  const Camera camera;
  std::vector<Frame> burst;
  for (const float blur : {2.0f, 1.0f, 1.5f, 1.2f, 0.0f, 0.5f}) {
    burst.push_back(shoot(street(), camera, {.blur = blur}));
  }
  // Index 4 is a frame like any other, not the out-of-memory code.
  for (const auto& [candidates, chosen] : {std::pair{3, 1}, {2, 1}, {0, 0}, {6, 4}}) {
    MergedBurst merged(burst, camera);
    QHelvar_SetParam(nullptr, merged.handle, &merged.param);
    int unused = 0;
    ASSERT_EQ(QHelvar_ProcessFrames_MT(nullptr, merged.handle, merged.images.data(), 6, 1,
                                       candidates, &unused, 1),
              kOk);
    EXPECT_EQ(merged.handle->u16BaseIndex, chosen) << candidates;
  }
  // Frames equally sharp: the first of them stays the base.
  MergedBurst copies(std::vector<Frame>(3, burst[4]), camera);
  QHelvar_SetParam(nullptr, copies.handle, &copies.param);
  int unused = 0;
  ASSERT_EQ(
      QHelvar_ProcessFrames_MT(nullptr, copies.handle, copies.images.data(), 3, 1, 3, &unused, 1),
      kOk);
  EXPECT_EQ(copies.handle->u16BaseIndex, 0);
}

TEST(BurstMerge, ReportsATileThatFails) {
  // The comparison images have no curve for 16-bit samples, so every tile fails.
  std::vector<Frame> burst = handHeld(3);
  for (Frame& frame : burst) frame.format = uint32_t{OVRA_PAF_RAW16} + kCamera.pattern;
  for (const uint64_t centralWorker : {0, 1}) {
    MergedBurst merged(burst, kCamera);
    merged.tuning.mergeOption = centralWorker;
    ASSERT_EQ(merged.align(), kOk);
    merged.rect = {-1, -1, -1, -1};
    EXPECT_EQ(merged.merge(), centralWorker ? kHelvarCentralBlockFailed : kUnsupported);
    // A failed merge still hands back the rectangle and the quarter-size result, whose samples
    // the merge left at 0 are (0 + 255) div 3.
    const OvraRect& valid = merged.handle->rtValid;
    EXPECT_EQ(std::tie(merged.rect.left, merged.rect.top, merged.rect.right, merged.rect.bottom),
              std::tie(valid.left, valid.top, valid.right, valid.bottom));
    EXPECT_GT(valid.right, 0);
    EXPECT_GT(cv::countNonZero(merged.low == 85), 0);
  }
  // A failure reported on an earlier run is not taken for one of the next.
  MergedBurst next(handHeld(3), kCamera);
  ASSERT_EQ(next.align(), kOk);
  next.handle->Error_HVX = 3;
  EXPECT_EQ(next.merge(), kOk);
}

TEST(BurstMerge, MergesFramesAsTheirGatesOpenFromAnotherThread) {
  const std::vector<Frame> burst = handHeld(6);
  MergedBurst merged(burst, kCamera);
  ASSERT_EQ(merged.align(kHelvarFrameSync), kOk);
  EXPECT_EQ(QHelvar_OpenFrameGate(nullptr, merged.handle, 6), kBadArgument);
  std::thread arrivals([&] {
    for (int i = 5; i >= 0; --i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(QHelvar_OpenFrameGate(nullptr, merged.handle, i), kOk);
    }
  });
  const Status status = merged.merge();
  arrivals.join();
  ASSERT_EQ(status, kOk);
  EXPECT_GE(flatGainDb(merged.merged, burst[0].raw), 6);
  // The uninitialisation releases the gates, open or not.
  MergedBurst unopened(burst, kCamera);
  ASSERT_EQ(unopened.align(kHelvarFrameSync), kOk);
}

TEST(BurstMerge, FrameSyncGivesBackIdenticalFramesWithoutTheIspGain) {
  // Copies of one frame must come back sample for sample in every tile. The frame-by-frame
  // merge scales the tiles to 14 bits only, so the ISP gain leaves its result alone, while the
  // direct merge multiplies the signal above black by it.
  const std::vector<Frame> shot = handHeld(1);
  const std::vector<Frame> burst(4, shot[0]);
  const cv::Mat& frame = shot[0].raw;
  for (const float ispGain : {1.0f, 2.0f}) {
    for (const int mode : {kHelvarDirect, kHelvarFrameSync}) {
      MergedBurst merged(burst, kCamera);
      merged.param.ispGain = ispGain;
      ASSERT_EQ(merged.align(mode), kOk);
      for (int i = 0; i < 4 && mode == kHelvarFrameSync; ++i) {
        ASSERT_EQ(QHelvar_OpenFrameGate(nullptr, merged.handle, i), kOk);
      }
      ASSERT_EQ(merged.merge(), kOk) << mode;
      cv::Mat expected = frame.clone();
      if (mode == kHelvarDirect) {
        expected.forEach<uint16_t>([&](uint16_t& v, const int*) {
          const double black = kCamera.blackLevel;
          v = static_cast<uint16_t>(std::clamp(black + ispGain * (v - black), 0.0, 1023.0));
        });
      }
      EXPECT_EQ(maxDifference(merged.merged, expected), 0) << ispGain << " " << mode;
    }
  }
}

// The gains reach the merge only as the product of all three in its noise rule, as the ISP gain
// in the direct merge's digital gain, and as the product of the sensor and ISP gains in the
// tolerance of the frame-by-frame merge's difference images (which scales no tile by the ISP
// gain). So gains traded for one another where those products stay leave every sample alone,
// while each set of three takes the noise rule to another class.
TEST(BurstMerge, MergeReadsEachGainWhereItsRuleDoes) {
  const std::vector<Frame> burst = handHeld(4);
  struct Gains {
    float sensor, isp, extra;
  };
  const std::vector<Gains> direct = {{20, 1, 1}, {10, 1, 2}, {5, 1, 4}};
  const std::vector<Gains> synced = {{100, 1, 1}, {1, 100, 1}, {10, 10, 1}};
  for (const int mode : {kHelvarDirect, kHelvarFrameSync}) {
    std::vector<cv::Mat> results;
    for (const Gains& g : mode == kHelvarDirect ? direct : synced) {
      MergedBurst merged(burst, kCamera);
      ASSERT_EQ(merged.align(mode), kOk);
      merged.handle->stParam.sensorGain = g.sensor;
      merged.handle->stParam.ispGain = g.isp;
      merged.handle->stParam.extraGain = g.extra;
      for (int i = 0; i < 4 && mode == kHelvarFrameSync; ++i) {
        ASSERT_EQ(QHelvar_OpenFrameGate(nullptr, merged.handle, i), kOk);
      }
      ASSERT_EQ(merged.merge(), kOk);
      results.push_back(merged.merged.clone());
    }
    EXPECT_EQ(maxDifference(results[0], results[1]), 0) << mode;
    EXPECT_EQ(maxDifference(results[0], results[2]), 0) << mode;
  }
}

// The run's tuning and noise level reach the merge: another merge strength, noise-table index or
// noise level changes it.
TEST(BurstMerge, MergeStrengthNoiseTableIndexAndNoiseLevelReachTheMerge) {
  const std::vector<Frame> burst = handHeld(4);
  struct Run {
    float strength;
    int index;
    uint32_t noiseLevel;
  };
  std::vector<cv::Mat> results;
  for (const Run& r : {Run{1.5f, 0, 80}, {1.0f, 0, 80}, {1.5f, 12, 80}, {1.5f, 0, 40}}) {
    MergedBurst merged(burst, kCamera);
    merged.tuning.mergeStrength = r.strength;
    merged.tuning.noiseTableIndex = r.index;
    merged.noiseLevel = r.noiseLevel;
    ASSERT_EQ(merged.run(), kOk);
    EXPECT_EQ(merged.handle->u32NoiseLevel, r.noiseLevel);
    results.push_back(merged.merged.clone());
  }
  for (size_t k = 1; k < results.size(); ++k)
    EXPECT_GT(maxDifference(results[0], results[k]), 0) << k;
}

// The difference tolerance (the run's noise-table index) shapes the box guides of the middle and
// high gains, and the median guide of the low gains ignores it.
TEST(BurstMerge, OnlyTheBoxGuidesReadTheDifferenceTolerance) {
  const std::vector<Frame> burst = handHeld(4);
  for (const auto& [gain, reads] : {std::pair{4.0f, false}, {8.0f, true}, {20.0f, true}}) {
    std::vector<cv::Mat> results;
    for (const int index : {0, 12}) {
      MergedBurst merged(burst, kCamera);
      merged.param.sensorGain = gain;
      merged.tuning.noiseTableIndex = index;
      ASSERT_EQ(merged.run(), kOk);
      results.push_back(merged.merged.clone());
    }
    EXPECT_EQ(maxDifference(results[0], results[1]) > 0, reads) << gain;
  }
}

// The driver's steps, done by hand on the same aligned burst: the merge gets the tone table of the
// first black level, the noise strength 1.2 per level (at least 1.2) both as its own argument and
// inside the noise parameters, the run's strength and noise-table index and the base; then the
// frames' depth comes back and each quarter-size sample becomes (v + 255) div m.
TEST(BurstMerge, DriverHandsTheMergeWhatItsStepsSay) {
  const std::vector<Frame> burst = handHeld(4);
  for (const uint32_t level : {40u, 0u}) {
    SCOPED_TRACE(level);
    MergedBurst merged(burst, kCamera, 1);
    merged.noiseLevel = level;
    merged.tuning.noiseTableIndex = 7;
    merged.tuning.mergeStrength = 1.2f;
    ASSERT_EQ(merged.run(), kOk);

    const HelvarParam& p = merged.param;
    HelvarMergeParam param{};
    std::copy_n(p.passThrough, 4, param.passThrough.begin());
    std::copy_n(p.blackLevel, 4, param.blackLevel.begin());
    std::copy_n(p.wbGain, 4, param.wbGain.begin());
    param.sensorGain = p.sensorGain;
    param.ispGain = p.ispGain;
    param.extraGain = p.extraGain;
    param.shutter = p.shutter;
    param.luxIndex = p.luxIndex;
    param.passThrough17 = p.passThrough17;
    uint8_t tone[1040];
    HelvarBuildToneLut(tone, static_cast<int>(p.blackLevel[0]), 1023, 0, 1.1f);
    const float sigma = level == 0 ? 1.2f : 48.0f;
    HelvarNoiseParams noise{};
    HelvarComputeNoiseParams(&noise, sigma, p.sensorGain, p.ispGain, p.extraGain);
    std::array<const HelvarHomography*, 4> warps{};
    for (size_t i = 0; i < warps.size(); ++i) warps[i] = &merged.handle->stWarp[i];
    cv::Mat out(merged.merged.size(), CV_16UC1, cv::Scalar(0));
    cv::Mat low(merged.low.size(), CV_16UC1, cv::Scalar(0));
    OvraImage outImage = merged.image(out), lowImage = merged.image(low);
    ASSERT_EQ(HelvarMergeTiles(nullptr, merged.images.data(), &outImage, &lowImage, &param, 4, 1,
                               warps.data(), tone, &noise, merged.handle, 7, 0, sigma, 1.2f),
              kOk);
    out.forEach<uint16_t>([](uint16_t& v, const int*) {
      v = static_cast<uint16_t>(std::min(v >> (14 - kCamera.depth), kCamera.whiteLevel()));
    });
    low.forEach<uint16_t>(
        [](uint16_t& v, const int*) { v = static_cast<uint16_t>((v + 255) / 4); });
    EXPECT_EQ(maxDifference(merged.merged, out), 0);
    EXPECT_EQ(maxDifference(merged.low, low), 0);
  }
}

// One frame is its own merge, and the quarter-size weights start from nothing: 0 + 255 over one
// frame is 255.
TEST(BurstMerge, OneFrameMergesIntoItselfWithWholeWeights) {
  const Frame frame = shootClean(street(), kCamera, {.ev = 2});
  MergedBurst merged({frame}, kCamera);
  ASSERT_EQ(merged.run(), kOk);
  EXPECT_EQ(maxDifference(merged.merged, frame.raw), 0);
  EXPECT_EQ(cv::countNonZero(merged.low != 255), 0);
  EXPECT_EQ(merged.rect.left, 0);
  EXPECT_EQ(merged.rect.top, 0);
  EXPECT_EQ(merged.rect.right, kSize.width);
  EXPECT_EQ(merged.rect.bottom, kSize.height);
}

// Where the frames disagree the merge keeps the base's content, whichever frame is the base: a
// moving object stands where the base shows it.
TEST(BurstMerge, KeepsTheChosenBasesObject) {
  const MovingObject object = {
      .area = {60, 560, 200, 160}, .step = {90, 0}, .bgr = {0.8f, 0.8f, 0.8f}};
  const std::vector<Frame> burst = handHeld(4, object);
  for (const int base : {0, 2}) {
    MergedBurst merged(burst, kCamera, base);
    ASSERT_EQ(merged.run(), kOk);
    const Shot& shot = burst[size_t(base)].shot;
    const cv::Mat truth = shootClean(street(), kCamera, shot).raw;
    const cv::Rect core = shot.object.area + cv::Point(33, 33) - cv::Size(66, 66);
    const double contrast = std::abs(cv::mean(truth(core))[0] - cv::mean(clean()(core))[0]);
    EXPECT_LT(std::abs(cv::mean(merged.merged(core))[0] - cv::mean(truth(core))[0]), 0.1 * contrast)
        << base;
  }
}

// The merge follows the chosen base: frames shifted by whole cells land on the base's own
// geometry, whichever frame it is. One handle aligns the burst anew for each base, and the new
// base's warp from the run before does not stay.
TEST(BurstMerge, MergesOntoTheChosenBase) {
  constexpr int kShifts[4][2] = {{0, 0}, {4, 4}, {-4, 2}, {2, -6}};
  std::vector<Frame> burst;
  for (const auto& [dx, dy] : kShifts) {
    Shot shot;
    shot.seed = 300 + burst.size();
    shot.frameToScene = cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1);
    burst.push_back(shoot(street(), kCamera, shot));
  }
  MergedBurst merged(burst, kCamera);
  for (const int base : {0, 1, 3}) {
    merged.base = base;
    ASSERT_EQ(merged.run(), kOk);
    EXPECT_EQ(merged.handle->stWarp[size_t(base)].h, HelvarHomography{}.h) << base;
    const cv::Mat truth = shootClean(street(), kCamera, burst[size_t(base)].shot).raw;
    const double gain = psnr(interior(merged.merged, 48), interior(truth, 48), 1) -
                        psnr(interior(burst[size_t(base)].raw, 48), interior(truth, 48), 1);
    EXPECT_GT(gain, 4) << base;
  }
}

TEST(BurstMerge, FrameSyncMergeDoesNotDependOnHowTheTilesAreSharedOut) {
  // One worker prepares all tiles where several share them out in slices, so a tile that merged
  // from another tile's leftovers would come out differently.
  const std::vector<Frame> burst = handHeld(4);
  MergedBurst parallel(burst, kCamera), serial(burst, kCamera);
  for (MergedBurst* merged : {&parallel, &serial}) {
    ASSERT_EQ(merged->align(kHelvarFrameSync), kOk);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(QHelvar_OpenFrameGate(nullptr, merged->handle, i), kOk);
  }
  ASSERT_EQ(parallel.merge(), kOk);
  {
    const ScopedCpuCount one(1);
    ASSERT_EQ(serial.merge(), kOk);
  }
  EXPECT_EQ(maxDifference(serial.merged, parallel.merged), 0);
  EXPECT_GE(flatGainDb(parallel.merged, burst[0].raw), 4);
}

TEST(BurstMerge, LastTilesOfOddGridsWriteOnlyTheirOwnSamples) {
  // 515 x 387 cells: the last column's and row's windows reach back into the tiles before them.
  const Scene scene = Scene::textured({1030, 774});
  const std::vector<Frame> burst =
      shootBurst(scene, kCamera, {.evs = std::vector<float>(4), .shake = 3});
  MergedBurst parallel(burst, kCamera), serial(burst, kCamera);
  ASSERT_EQ(parallel.run(), kOk);
  {
    const ScopedCpuCount one(1);
    ASSERT_EQ(serial.run(), kOk);
  }
  EXPECT_EQ(maxDifference(serial.merged, parallel.merged), 0);
  // Every sample is written: none is left at the 0 that the output started with, far below black.
  double lowest = 0;
  cv::minMaxLoc(parallel.merged, &lowest);
  EXPECT_GT(lowest, kCamera.blackLevel / 2);
}

TEST(BurstMerge, OddGridOfIdenticalFramesGivesBackTheFrame) {
  // Copies of one frame agree everywhere, so every tile, the last column's and row's included
  // (their windows reach back into the tiles before them), must return the frame's own samples
  // at their own places.
  // 515 x 387 cells round the last windows up by one cell, 514 x 386 by two, 513 x 393 by three
  // (so the tile buffers are rounded up past them).
  for (const cv::Size size : {cv::Size{1030, 774}, cv::Size{1028, 772}, cv::Size{1026, 786}}) {
    const Scene scene = Scene::textured(size);
    const std::vector<Frame> shot =
        shootBurst(scene, kCamera, {.evs = std::vector<float>(1), .shake = 3});
    const std::vector<Frame> burst(4, shot[0]);
    MergedBurst merged(burst, kCamera);
    ASSERT_EQ(merged.run(), kOk) << size;
    EXPECT_EQ(maxDifference(merged.merged, shot[0].raw(cv::Rect({0, 0}, size))), 0) << size;
  }
}

}  // namespace
}  // namespace zephyl::test
