#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>
#include <vector>

#include "burstmerge/align.h"
#include "burstmerge/images.h"
#include "burstmerge/records.h"
#include "burstmerge/resample.h"
#include "merged_burst.h"
#include "raw/gradient_histogram.h"
#include "raw/histogram_match.h"
#include "raw/tracker.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

const Camera kCamera;

// A new handle holds its mode and platform, the first frame as base and no error; the version
// record is the library's.
TEST(BurstAlignment, NewHandleAndVersionRecord) {
  HelvarHandle* handle = nullptr;
  ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, 257, &handle, 7), kOk);
  EXPECT_EQ(handle->u32Mode, 257u);
  EXPECT_EQ(handle->u32Platform, 7u);
  EXPECT_EQ(handle->u16BaseIndex, 0);
  EXPECT_EQ(handle->Error_HVX, 0);
  EXPECT_EQ(handle->i32SyncMode, kHelvarDirect);
  EXPECT_EQ(QHelvar_HELVAR_Uninit(nullptr, nullptr, handle), kOk);

  const ComponentVersion* version = QHelvar_GetVersion();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::tie(version->major, version->minor, version->build, version->revision),
            std::make_tuple(int64_t{1}, int64_t{0}, int64_t{12523}, int64_t{49}));
  EXPECT_STREQ(version->version, "Quendra_Helvar_1.0.12523.49");
  EXPECT_STREQ(version->date, "06/10/2021");
  EXPECT_EQ(QHelvar_GetVersion(), version);
}

// The sharpness of a candidate is measured on the middle two thirds of its gray copy, each bound
// a sixth of the side (or five sixths of it) with the fraction cut off, and is the sum of the
// strongest twentieth (cut off) of the gradients counted there.
TEST(BurstAlignment, SharpnessWindowIsTheMiddleTwoThirds) {
  for (const auto& [size, expected] : {std::pair{zvk::Size{12, 12}, OvraRect{2, 2, 10, 10}},
                                       {zvk::Size{100, 50}, OvraRect{16, 8, 83, 41}},
                                       {zvk::Size{1367, 911}, OvraRect{227, 151, 1139, 759}}}) {
    const OvraRect w = burstSharpnessWindow(size);
    EXPECT_EQ(std::tie(w.left, w.top, w.right, w.bottom),
              std::tie(expected.left, expected.top, expected.right, expected.bottom))
        << size.width << " x " << size.height;

    cv::Mat gray(size.height, size.width, CV_8UC1);
    cv::RNG(size.width).fill(gray, cv::RNG::UNIFORM, 0, 256);
    std::vector<int> gradients;
    for (int y = w.top; y < w.bottom; ++y) {
      for (int x = w.left; x < w.right; ++x) {
        const int centre = gray.at<uint8_t>(y, x);
        gradients.push_back(std::abs(gray.at<uint8_t>(y, x + 1) - centre) +
                            std::abs(gray.at<uint8_t>(y + 1, x) - centre));
      }
    }
    std::sort(gradients.begin(), gradients.end(), std::greater<>());
    const auto strongest = static_cast<size_t>(gradients.size() / 20);
    const int64_t sum =
        std::accumulate(gradients.begin(), gradients.begin() + strongest, int64_t{0});
    GradientHistogram histogram;
    histogram.count(
        zvk::Mat(gray.rows, gray.cols, zvk::k8UC1, gray.data, static_cast<int>(gray.step)), w);
    EXPECT_EQ(histogram.sumOfStrongest(), sum) << size.width << " x " << size.height;
  }
}

// A smooth random texture of 10-bit samples, cut out of a larger one at `offset`, so that frames
// cut at other offsets show the same scene shifted by whole pixels.
cv::Mat textureFrame(cv::Size size, cv::Point offset) {
  constexpr int kMargin = 48;
  static cv::Mat texture;
  static cv::Size made;
  if (made != size) {
    cv::Mat coarse((size.height + kMargin) / 32 + 4, (size.width + kMargin) / 32 + 4, CV_32F);
    cv::RNG rng(5);
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat fine;
    cv::resize(coarse, fine, {coarse.cols * 32, coarse.rows * 32}, 0, 0, cv::INTER_CUBIC);
    fine.convertTo(texture, CV_16U, 700, 100);
    made = size;
  }
  return texture(cv::Rect(offset + cv::Point(kMargin / 2, kMargin / 2), size)).clone();
}

OvraImage rawImage(const cv::Mat& m) {
  return {kCamera.format(), m.cols, m.rows, {m.data}, {static_cast<int>(m.step)}};
}

// Frames above 19,999,999 pixels are aligned on copies reduced by 8, smaller ones by 4; the
// copies keep an even number of whole reduced pixels. A frame shifted by two and a half copy
// pixels gets a warp of that shift in Bayer cells, and narrows the rectangle that every frame
// covers by it. (A shift by whole copy pixels would leave the rectangle whole.)
TEST(BurstAlignment, ReducesLargeFramesByEightAndScalesTheirWarps) {
  HelvarParam param = paramsOf(kCamera);
  {
    const cv::Mat flat(3648, 5472, CV_16UC1, cv::Scalar(300));
    const OvraImage frame = rawImage(flat);
    HelvarHandle* handle = nullptr;
    ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
    QHelvar_SetParam(nullptr, handle, &param);
    const int base = 0;
    ASSERT_EQ(QHelvar_ProcessFrames_MT(nullptr, handle, &frame, 1, 0, 3, &base, 1), kOk);
    EXPECT_EQ(std::tie(handle->i32Scale, handle->i32LowWidth, handle->i32LowHeight),
              std::make_tuple(4, 1368, 912));
    EXPECT_EQ(std::tie(handle->pLowRes[0]->i32Width, handle->pLowRes[0]->i32Height),
              std::make_tuple(1368, 912));
    QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
  }
  // 5000 x 4000 is 20,000,000 pixels; copies of (5000 div 16)·2 x (4000 div 16)·2.
  const cv::Size size(5000, 4000);
  const std::vector<cv::Mat> frames = {textureFrame(size, {0, 0}), textureFrame(size, {20, 12}),
                                       textureFrame(size, {20, -20}),
                                       textureFrame(size, {-20, 20})};
  std::vector<OvraImage> images;
  for (const cv::Mat& m : frames) images.push_back(rawImage(m));
  HelvarHandle* handle = nullptr;
  ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
  // Copies reduced by 8 take the first black level for every colour; the last differs here.
  param.blackLevel[3] = param.blackLevel[0] + 40;
  QHelvar_SetParam(nullptr, handle, &param);
  const int base = 0;
  ASSERT_EQ(QHelvar_ProcessFrames_MT(nullptr, handle, images.data(), 4, 0, 3, &base, 1), kOk);
  EXPECT_EQ(std::tie(handle->i32Scale, handle->i32LowWidth, handle->i32LowHeight),
            std::make_tuple(8, 624, 500));
  // Every copy is the resampler's reduction by 8 over the first black level; the other frames'
  // lumas are then matched to the base's histogram.
  for (const int i : {0, 1}) {
    OwnedImage copy = allocateImage(624, 500, 0x604);
    ASSERT_EQ(HelvarResample(&images[size_t(i)], copy.get(), nullptr, nullptr, 8, &handle->stLevels,
                             kHelvarNightMode, static_cast<int32_t>(param.blackLevel[0])),
              kOk);
    const auto lumaOf = [](const OvraImage& image) {
      return zvk::Mat(image.i32Height, image.i32Width, zvk::k8UC1, image.ppu8Plane[0],
                      image.pi32Pitch[0]);
    };
    if (i != 0) {
      uint8_t lut[256];
      ASSERT_EQ(HelvarMatchHistogram(nullptr, lumaOf(*handle->pLowRes[0]), lumaOf(*copy), lut),
                kOk);
      applyGrayTable(lumaOf(*copy), lut);
    }
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < 500; ++y) {
        ASSERT_TRUE(std::equal(planeRow(*copy, p, y), planeRow(*copy, p, y) + 624,
                               planeRow(*handle->pLowRes[size_t(i)], p, y)))
            << "frame " << i << " plane " << p << " row " << y;
      }
    }
  }
  // A base cell (x, y) lies at (x - 10, y - 6) cells in the frame shifted by (20, 12) pixels.
  const float shifts[4][2] = {{0, 0}, {-10, -6}, {-10, 10}, {10, -10}};
  for (int i = 0; i < 4; ++i) {
    const std::array<float, 9>& h = handle->stWarp[size_t(i)].h;
    EXPECT_NEAR(h[2], shifts[i][0], 0.3) << i;
    EXPECT_NEAR(h[5], shifts[i][1], 0.3) << i;
    EXPECT_NEAR(h[0], 1, 1e-3) << i;
    EXPECT_NEAR(h[4], 1, 1e-3) << i;
  }
  // In copy pixels each frame is moved by 2.5 each way: a base pixel counts where its moved
  // position and the next one lie in the 624 x 500 copy, from 3 up to 620 across and 496 down.
  // Frame 1 cuts the left and top, frame 2 the left and bottom, frame 3 the right and top.
  const OvraRect& valid = handle->rtValid;
  EXPECT_EQ(std::tie(valid.left, valid.top, valid.right, valid.bottom),
            std::make_tuple(3 * 8, 3 * 8, 621 * 8, 497 * 8));
  QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
}

// The gray copy of the sharpness measure has (W div 4)·2 columns: 514 of a frame 1030 wide, whose
// window ends before column 428. An edge between gray columns 427 and 428 (frame columns 855 and
// 856) counts; one between 428 and 429 (frame columns 857 and 858) does not, and the flat first
// frame stays the base.
TEST(BurstAlignment, SharpnessIsMeasuredOnTheGrayOfWholeCellPairs) {
  const HelvarParam param = paramsOf(kCamera);
  for (const auto& [edgeColumn, chosen] : {std::pair{856, 1}, {858, 0}}) {
    const cv::Mat flat(256, 1030, CV_16UC1, cv::Scalar(300));
    cv::Mat edge = flat.clone();
    edge.colRange(edgeColumn, edge.cols).setTo(900);
    const OvraImage frames[2] = {rawImage(flat), rawImage(edge)};
    HelvarHandle* handle = nullptr;
    ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
    QHelvar_SetParam(nullptr, handle, &param);
    const int unused = 0;
    ASSERT_EQ(QHelvar_ProcessFrames_MT(nullptr, handle, frames, 2, 1, 2, &unused, 1), kOk);
    EXPECT_EQ(handle->u16BaseIndex, chosen) << edgeColumn;
    QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
  }
}

double meanLuma(const OvraImage& copy) {
  const cv::Mat plane(copy.i32Height, copy.i32Width, CV_8UC1, copy.ppu8Plane[0],
                      static_cast<size_t>(copy.pi32Pitch[0]));
  return cv::mean(plane)[0];
}

void matchesAndTracks(cv::Size size) {
  const Scene scene(size);
  std::vector<Frame> burst;
  for (const float ev : {0.0f, -1.0f, 0.0f})
    burst.push_back(shootClean(scene, kCamera, {.ev = ev}));
  MergedBurst merged(burst, kCamera, 2);
  ASSERT_EQ(merged.align(), kOk);
  const HelvarHandle& h = *merged.handle;
  const double baseMean = meanLuma(*h.pLowRes[2]);
  EXPECT_NEAR(meanLuma(*h.pLowRes[0]), baseMean, 1.5);
  EXPECT_NEAR(meanLuma(*h.pLowRes[1]), baseMean, 1.5);

  const OwnedTracker expected(
      createTracker(nullptr, h.pLowRes[2], 5, 4, 5, 128, 3, nullptr, nullptr, kBurstTracking));
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(h.pFeatures, nullptr);
  ASSERT_GT(expected->featureCount, 40);
  ASSERT_EQ(h.pFeatures->featureCount, expected->featureCount);
  for (int k = 0; k < expected->featureCount; ++k) {
    EXPECT_EQ(h.pFeatures->reference.features[k].x, expected->reference.features[k].x) << k;
    EXPECT_EQ(h.pFeatures->reference.features[k].y, expected->reference.features[k].y) << k;
  }
}

// Each frame's copy is matched to the base's brightness before it is tracked, and the features
// are those of the shared tracker on the base's copy: 5 by 4 cells (5 across on a square copy too),
// 5 picks a cell, at most 128.
TEST(BurstAlignment, MatchesEachCopyToTheBaseAndTracksTheBasesFeatures) {
  for (const cv::Size size : {cv::Size(1024, 768), cv::Size(768, 768)}) {
    SCOPED_TRACE(size);
    matchesAndTracks(size);
  }
}

}  // namespace
}  // namespace zephyl::test
