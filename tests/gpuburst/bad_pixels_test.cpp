#include "gpuburst/bad_pixels.h"

#include <gtest/gtest.h>

#include "imgcore/ovra_image.h"
#include "support/environment.h"
#include "support/opencl_faults.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

using opencl::EntryPoints;

const cv::Size kSize(320, 240);
constexpr int kGains[] = {2048, 1024, 1024, 1638};
constexpr uint8_t kUnwritten = 99;

int classify(const Frame& frame, const cv::Mat& map) {
  const OvraImage raw = frame.image();
  OvraImage types =
      singlePlaneImage(OVRA_PAF_GRAY, map.cols, map.rows, map.data, static_cast<int>(map.step[0]));
  OclBPCContext* context = OclInit(&raw);
  const int code = OclBPCStep1(context, &raw, &types, kGains, Camera().blackLevel, 4, 2.0f);
  EXPECT_EQ(OclUnInit(context), 0);
  return code;
}

TEST(BadPixels, HotPixelsAreMarkedAndEdgesAreNot) {
  // Beside the street's own edges: a hairline, a star and a corner, all on the dark sky.
  Scene scene(kSize);
  scene.radiance(cv::Rect(20, 10, 60, 1)).setTo(cv::Scalar::all(0.7));
  scene.radiance(cv::Rect(101, 11, 2, 2)).setTo(cv::Scalar::all(0.7));
  scene.radiance(cv::Rect(130, 10, 9, 9)).setTo(cv::Scalar::all(0.7));
  Frame frame = shoot(scene, {.gain = 1});

  cv::Mat1b expected(kSize, kSoundPixel);
  const std::pair<cv::Point, BadPixelType> defects[] = {
      {{4, 4}, kLoneDefect},     {{201, 20}, kLoneDefect},   {{210, 21}, kLoneDefect},
      {{315, 235}, kLoneDefect}, {{50, 220}, kPairedDefect}, {{52, 222}, kPairedDefect},
      {{3, 20}, kSoundPixel}};  // outside the region that is classified
  for (const auto& [at, type] : defects) {
    frame.raw.at<uint16_t>(at) = 900;
    expected(at) = type;
  }

  const auto expectMap = [&] {
    const cv::Mat wide(kSize + cv::Size(24, 0), CV_8UC1, cv::Scalar(kUnwritten));
    ASSERT_EQ(classify(frame, wide.colRange(0, kSize.width)), 0);
    std::vector<cv::Point> wrong;
    cv::findNonZero(wide.colRange(0, kSize.width) != expected, wrong);
    EXPECT_TRUE(wrong.empty()) << wrong;
    EXPECT_EQ(cv::countNonZero(wide.colRange(kSize.width, wide.cols) != kUnwritten), 0);
  };
  expectMap();
  const ScopedOpenClFailure<&EntryPoints::clSVMAlloc> onlyBuffers;
  expectMap();
}

TEST(BadPixels, FailuresAreReturned) {
  const Frame frame = shoot(Scene::textured(kSize), {});
  const cv::Mat map(kSize, CV_8UC1);
  EXPECT_NE(classify(frame, map.rowRange(0, 100)), 0);
  {
    const ScopedMissingOpenCl missing;
    EXPECT_NE(classify(frame, map), 0);
  }
  const LogCapture log;
  const ScopedOpenClFailure<&EntryPoints::clEnqueueNDRangeKernel> failure;
  EXPECT_EQ(classify(frame, map), CL_OUT_OF_RESOURCES);
  EXPECT_TRUE(log.contains("func clEnqueueNDRangeKernel OclBPCStep1 failed!"));
}

}  // namespace
}  // namespace zephyl::test
