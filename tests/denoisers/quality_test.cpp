// The built-in denoisers on photographs that they never saw in training, with the shot and read
// noise of a sensor, judged in the networks' gamma domain against the clean photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/photo.hpp>

#include "runners/denoise_tiles.h"
#include "runners/raw_denoiser.h"
#include "runners/rgb_denoiser.h"
#include "support/photos.h"

namespace zephyl {
namespace {

constexpr int kBits = 14;
constexpr double kShot = 1.0, kRead = 0.01;  // read noise as a variance in units of the shot term

// What the committed networks reach, less a margin, so that a change that makes them worse shows.
// They still fall short of the goals in part (6 and 4 dB of gain, a 1 % shift, 42 dB on every
// clean image); docs/networks.md has the figures. The mean shift is a ceiling for each photograph.
struct Floors {
  double gain25, gain30, meanShift, clean;
};
constexpr Floors kRgbFloors{4.87, 3.09, 0.010, 42.0};
constexpr Floors kRawFloors{4.3, 2.6, 0.010, 44.4};

struct Scores {
  double input = 0, output = 0, meanShift = 0, seamRatio = 0;
};

cv::Mat rgbDenoised(const cv::Mat& linear) {
  PureluxRGBParam param;
  Purelux_RGB_GetDefaultParam(&param);
  param.iWidth = linear.cols;
  param.iHeight = linear.rows;
  param.iModelindex_rgb = 34;
  param.iUse_hta_rgb = 2;
  param.iRawformat = 2;
  PureluxRGBHandle* handle = nullptr;
  EXPECT_EQ(Purelux_Init_RGB(&handle, &param), kOk);
  cv::Mat image = linear.clone();
  EXPECT_EQ(Purelux_RGB(handle, &param, reinterpret_cast<uint16_t*>(image.data)), kOk);
  Purelux_UnInit_RGB(handle);
  return image;
}

cv::Mat rawDenoised(const cv::Mat& mosaic) {
  PureluxParam param;
  Purelux_GetDefaultParam(&param);
  param.iWidth = mosaic.cols;
  param.iHeight = mosaic.rows;
  param.iModelindex = 11;
  param.iUse_hta = 2;
  param.iBayerCode = 1;
  PureluxHandle* handle = nullptr;
  EXPECT_EQ(Purelux_Init(&handle, &param), kOk);
  EXPECT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kOk);
  cv::Mat frame = mosaic.clone();
  EXPECT_EQ(Purelux(handle, &param, reinterpret_cast<uint16_t*>(frame.data), nullptr, nullptr),
            kOk);
  Pureluxcpu_UnInit(nullptr, handle, &param);
  Purelux_UnInit(handle);
  return frame;
}

// The mean error in the columns where two tiles meet, over that in the columns on either side.
double seamRatio(const cv::Mat& result, const cv::Mat& clean, int seam, int width) {
  cv::Mat error;
  cv::absdiff(test::gammaDomain(result, kBits), test::gammaDomain(clean, kBits), error);
  const auto band = [&](int x0, int x1) { return cv::mean(error.colRange(x0, x1))[0]; };
  const double beside =
      (band(seam - 2 * width, seam - width) + band(seam + width, seam + 2 * width)) / 2;
  return band(seam - width, seam + width) / std::max(beside, 1e-9);
}

Scores score(const cv::Mat& clean, const cv::Mat& noisy, const cv::Mat& result, int seam,
             int width) {
  Scores s;
  s.input = test::gammaPsnr(noisy, clean, kBits);
  s.output = test::gammaPsnr(result, clean, kBits);
  const double before = cv::mean(test::gammaDomain(clean, kBits).reshape(1))[0];
  const double after = cv::mean(test::gammaDomain(result, kBits).reshape(1))[0];
  s.meanShift = std::abs(after - before) / before;
  s.seamRatio = seamRatio(result, clean, seam, width);
  return s;
}

// The best that non-local means achieves on the gamma-coded 8-bit image, over its strengths.
double bestNonLocalMeans(const cv::Mat& clean, const cv::Mat& noisy) {
  cv::Mat coded, reference;
  test::gammaDomain(noisy, kBits).convertTo(coded, CV_8UC3, 255);
  const cv::Mat truth = test::gammaDomain(clean, kBits);
  double best = 0;
  for (const float h : {3.0F, 5.0F, 7.0F, 9.0F, 12.0F, 15.0F, 20.0F}) {
    cv::Mat filtered, values;
    cv::fastNlMeansDenoisingColored(coded, filtered, h, h, 7, 21);
    filtered.convertTo(values, CV_32FC3, 1.0 / 255);
    const double mse = cv::norm(values, truth, cv::NORM_L2SQR) / (truth.total() * 3);
    best = std::max(best, 10 * std::log10(1 / mse));
  }
  return best;
}

// Camera RGB of a white-balanced photograph: red and blue are weaker before the gains.
cv::Mat mosaicOf(const cv::Mat& linear) {
  // Twice as wide, the photograph and its mirror, so that the frame has two tile columns.
  cv::Mat mirrored, wide;
  cv::flip(linear, mirrored, 1);
  cv::hconcat(linear, mirrored, wide);
  cv::Mat mosaic(wide.rows & ~1, wide.cols & ~1, CV_16UC1);
  for (int y = 0; y < mosaic.rows; ++y) {
    for (int x = 0; x < mosaic.cols; ++x) {
      const cv::Vec3w& p = wide.at<cv::Vec3w>(y, x);
      const int site = (y % 2) * 2 + x % 2;  // R, Gr, Gb, B
      mosaic.at<uint16_t>(y, x) = site == 0   ? p[0] / 2
                                  : site == 3 ? static_cast<uint16_t>(p[2] / 1.6)
                                              : p[1];
    }
  }
  return mosaic;
}

TEST(DenoiserQuality, RgbOnPhotographs) {
  for (const double target : {25.0, 30.0}) {
    Scores mean;
    double nonLocal = 0;
    const std::vector<cv::Mat> photos = test::denoiserPhotos();
    for (size_t i = 0; i < photos.size(); ++i) {
      const cv::Mat clean = test::linearFromPhoto(photos[i], kBits);
      const double scale = test::noiseScaleFor(clean, kBits, target, kShot, kRead, 11 + i);
      const cv::Mat noisy = test::addSensorNoise(clean, kBits, scale, kShot, kRead, 11 + i);
      const Scores s = score(clean, noisy, rgbDenoised(noisy), kTileStep + kTileOverlap / 2, 16);
      mean.input += s.input / photos.size();
      mean.output += s.output / photos.size();
      mean.seamRatio = std::max(mean.seamRatio, s.seamRatio);
      mean.meanShift = std::max(mean.meanShift, s.meanShift);
      EXPECT_LT(s.meanShift, kRgbFloors.meanShift) << i;
      nonLocal += bestNonLocalMeans(clean, noisy) / photos.size();
    }
    std::printf(
        "RGB at %.0f dB: %.2f dB -> %.2f dB, non-local means %.2f dB, seams %.3f, mean shift "
        "%.4f\n",
        target, mean.input, mean.output, nonLocal, mean.seamRatio, mean.meanShift);
    EXPECT_GE(mean.output - mean.input, target == 25.0 ? kRgbFloors.gain25 : kRgbFloors.gain30);
    // At heavy noise the network beats non-local means at its best strength.
    if (target == 25.0) {
      EXPECT_GT(mean.output, nonLocal);
    }
    EXPECT_LT(mean.seamRatio, 1.25);
  }
  for (const cv::Mat& photo : test::denoiserPhotos()) {
    const cv::Mat clean = test::linearFromPhoto(photo, kBits);
    const double psnr = test::gammaPsnr(rgbDenoised(clean), clean, kBits);
    std::printf("RGB on a clean photograph: %.2f dB\n", psnr);
    EXPECT_GT(psnr, kRgbFloors.clean);
  }
}

TEST(DenoiserQuality, RawOnPhotographs) {
  for (const double target : {25.0, 30.0}) {
    Scores mean;
    const std::vector<cv::Mat> photos = test::denoiserPhotos();
    for (size_t i = 0; i < photos.size(); ++i) {
      const cv::Mat clean = mosaicOf(test::linearFromPhoto(photos[i], kBits));
      const double scale = test::noiseScaleFor(clean, kBits, target, kShot, kRead, 21 + i);
      const cv::Mat noisy = test::addSensorNoise(clean, kBits, scale, kShot, kRead, 21 + i);
      // Tiles meet where the core of one ends: 16 quads inside the overlap.
      const Scores s =
          score(clean, noisy, rawDenoised(noisy), 2 * (kTileStep + kTileOverlap / 2), 16);
      mean.input += s.input / photos.size();
      mean.output += s.output / photos.size();
      mean.seamRatio = std::max(mean.seamRatio, s.seamRatio);
      mean.meanShift = std::max(mean.meanShift, s.meanShift);
      EXPECT_LT(s.meanShift, kRawFloors.meanShift) << i;
    }
    std::printf("RAW at %.0f dB: %.2f dB -> %.2f dB, seams %.3f, mean shift %.4f\n", target,
                mean.input, mean.output, mean.seamRatio, mean.meanShift);
    EXPECT_GE(mean.output - mean.input, target == 25.0 ? kRawFloors.gain25 : kRawFloors.gain30);
    EXPECT_LT(mean.seamRatio, 1.25);
  }
  for (const cv::Mat& photo : test::denoiserPhotos()) {
    const cv::Mat clean = mosaicOf(test::linearFromPhoto(photo, kBits));
    const double psnr = test::gammaPsnr(rawDenoised(clean), clean, kBits);
    std::printf("RAW on a clean photograph: %.2f dB\n", psnr);
    EXPECT_GT(psnr, kRawFloors.clean);
  }
}

}  // namespace
}  // namespace zephyl
