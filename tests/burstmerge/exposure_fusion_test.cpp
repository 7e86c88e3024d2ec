#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "burstmerge/exposure_fusion.h"
#include "burstmerge/helvar.h"
#include "burstmerge/images.h"
#include "imgcore/ovra_image.h"

namespace zephyl::test {
namespace {

constexpr int kW = 1024, kH = 768;  // the frames
constexpr int kSmallW = kW / 8, kSmallH = kH / 8;

OvraImage* yuv444(int luma, int u, int v) {
  OvraImage* image = allocateImage(kSmallW, kSmallH, 0x604).release();
  for (int y = 0; y < kSmallH; ++y) {
    std::fill_n(planeRow(*image, 0, y), kSmallW, luma);
    std::fill_n(planeRow(*image, 1, y), kSmallW, u);
    std::fill_n(planeRow(*image, 2, y), kSmallW, v);
  }
  return image;
}

struct Fusion {
  Fusion() {
    QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4);
    handle->i32FrameNum = 2;
    handle->pLowRes[0] = yuv444(100, 128, 128);
    // The extra exposure is brighter on the left half.
    handle->pLowRes[1] = yuv444(100, 128, 128);
    for (int y = 0; y < kSmallH; ++y)
      std::fill_n(planeRow(*handle->pLowRes[1], 0, y), kSmallW / 2, 140);
    handle->pFusionImg[0] = yuv444(100, 128, 128);
    handle->pFusionImg[1] = yuv444(0, 0, 0);
    handle->pFusionImg[2] = mask.get();
    first = cv::Mat(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(100));
    first.rowRange(kH, kH * 3 / 2).setTo(128);
    result = cv::Mat(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(0));
    frames[0] = frameOf(first);
    frames[1] = frames[0];
  }
  ~Fusion() {
    handle->pFusionImg[2] = nullptr;
    QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
  }
  static OvraImage frameOf(cv::Mat& m) {
    return {OVRA_PAF_YUV420_VUVU, kW, kH, {m.data, m.data + kW * kH}, {kW, kW}};
  }
  Status run() {
    OvraImage out = frameOf(result);
    return HelvarExposureFusion(nullptr, handle, frames, 1, &out, nullptr, nullptr);
  }

  HelvarHandle* handle = nullptr;
  OwnedImage mask = allocateImage(kSmallW, kSmallH, OVRA_PAF_GRAY);
  cv::Mat first, result;
  OvraImage frames[2];
};

TEST(ExposureFusion, AddsTheExtraFramesBrightnessWhereItDiffers) {
  Fusion fusion;
  ASSERT_EQ(fusion.run(), kOk);
  const cv::Mat luma = fusion.result.rowRange(0, kH);
  // The correction is smoothed over 181 pixels under the flat first frame, and an extra frame as
  // bright as 140 adds only (40 * (224 - 140)) >> 7 of its 40.
  EXPECT_NEAR(cv::mean(luma(cv::Rect(8, 8, kW / 4, kH - 16)))[0], 100 + ((40 * 84) >> 7), 1);
  EXPECT_NEAR(cv::mean(luma(cv::Rect(kW * 3 / 4 - 8, 8, kW / 4, kH - 16)))[0], 100, 1);
  EXPECT_NEAR(cv::mean(fusion.result.rowRange(kH, kH * 3 / 2))[0], 128, 1);
}

TEST(ExposureFusion, RefusesMissingImagesAndRawFrames) {
  {
    Fusion fusion;
    OffScreenFree(&fusion.handle->pFusionImg[0], nullptr);
    EXPECT_EQ(fusion.run(), kBadArgument);
  }
  {
    Fusion fusion;
    fusion.frames[0].u32PixelArrayFormat = OVRA_PAF_RAW10;
    EXPECT_EQ(fusion.run(), kBadArgument);
  }
}

TEST(ExposureFusion, ErosionAndDilationRemoveLinesAndKeepBlobs) {
  cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(2, 2, 6, 6)).setTo(255);  // a blob
  mask.row(15).setTo(255);                // a line
  mask.at<uint8_t>(10, 15) = 255;         // a point
  HelvarErodeMask(mask.data, 20, 20, 20, 1, nullptr);
  HelvarDilateMask(mask.data, 20, 20, 20, 1, nullptr);
  EXPECT_EQ(cv::countNonZero(mask.row(15)), 0);
  EXPECT_EQ(mask.at<uint8_t>(10, 15), 0);
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(2, 2, 6, 6))), 32);  // the corners go
  EXPECT_EQ(HelvarErodeMask(mask.data, 20, 20, 20, 254, nullptr), 0);
}

TEST(ExposureFusion, RegionFilterDropsSmallAndThinRegionsAndRenumbers) {
  cv::Mat plane(20, 20, CV_8UC1, cv::Scalar(0));
  plane(cv::Rect(1, 1, 3, 3)).setTo(255);    // 9 pixels
  plane(cv::Rect(10, 1, 2, 6)).setTo(255);   // 12 pixels, 2 wide
  plane(cv::Rect(1, 10, 4, 4)).setTo(255);   // kept
  plane(cv::Rect(10, 10, 6, 3)).setTo(255);  // kept
  CCL_Context labeler;
  ASSERT_EQ(HelvarLabelerCreate(nullptr, &labeler, 0, 0, 20, 20, 20, 20, kMaxRegions), kOk);
  ASSERT_EQ(HelvarLabelRegions(nullptr, &labeler, plane.data, 4, 255, true), 4);
  HelvarFilterRegions(nullptr, &labeler, 400, 10, 3, 20, true);
  ASSERT_EQ(labeler.count, 2);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(labeler.regions[k].id, k);
  EXPECT_EQ(labeler.regions[0].area + labeler.regions[1].area, 16 + 18);

  OwnedImage mask = allocateImage(20, 20, OVRA_PAF_GRAY);
  ASSERT_EQ(HelvarRegionsToMask(&labeler, mask.get()), kOk);
  cv::Mat expected = plane.clone();
  expected(cv::Rect(0, 0, 20, 8)).setTo(0);
  const cv::Mat written(20, 20, CV_8UC1, mask->ppu8Plane[0], mask->pi32Pitch[0]);
  EXPECT_EQ(cv::countNonZero(written != expected), 0);
  OwnedImage other = allocateImage(20, 19, OVRA_PAF_GRAY);
  EXPECT_EQ(HelvarRegionsToMask(&labeler, other.get()), kBadArgument);
  HelvarLabelerRelease(nullptr, &labeler);
}

}  // namespace
}  // namespace zephyl::test
