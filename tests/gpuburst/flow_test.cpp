#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "gpuburst/step_rig.h"
#include "imgcore/bayer.h"
#include "support/pictures.h"

namespace zephyl::gpuburst {
namespace {

struct Motion {
  cv::Point2d shift;  // in frame pixels
  double degrees;
};

// The errors of the flow into a frame that was moved, in half-size pixels, in rising order.
std::vector<double> flowErrors(StepRig& rig, const test::Scene& scene, const test::Camera& camera,
                               Motion motion) {
  const cv::Point2f centre(cv::Point(scene.radiance.size()) / 2);
  const cv::Matx23d turn = cv::getRotationMatrix2D(centre, motion.degrees, 1);
  const cv::Matx33d toScene(turn(0, 0), turn(0, 1), turn(0, 2) + motion.shift.x, turn(1, 0),
                            turn(1, 1), turn(1, 2) + motion.shift.y, 0, 0, 1);
  EXPECT_EQ(
      rig.process(test::shoot(scene, camera, {.frameToScene = toScene, .seed = 2}).raw, false), 0);

  const cv::Matx33d toFrame = toScene.inv();
  const cv::Mat2f flow = rig.flow();
  std::vector<double> errors;
  for (int y = 0; y < flow.rows; y += 2) {
    for (int x = 0; x < flow.cols; x += 2) {
      const cv::Vec3d at(2 * x + 0.5, 2 * y + 0.5, 1), truth = (toFrame * at - at) / 2;
      errors.push_back(std::hypot(flow(y, x)[0] - truth[0], flow(y, x)[1] - truth[1]));
    }
  }
  std::ranges::sort(errors);
  return errors;
}

TEST(GpuFlow, FollowsShiftsAndRotations) {
  const test::Scene scene = test::Scene::textured({1026, 770});
  for (const float gain : {1, 16}) {
    const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = gain};
    StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel, gain);
    ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
    for (const Motion motion :
         {Motion{{0.7, -1.3}, 0}, {{20, -20}, 0}, {{-20, 13.5}, 1}, {{0, 0}, -1}}) {
      const std::vector<double> errors = flowErrors(rig, scene, camera, motion);
      EXPECT_LT(errors[errors.size() / 2], 0.3) << motion.shift << " at gain " << gain;
      EXPECT_LT(errors[errors.size() * 9 / 10], 1.0) << motion.shift << " at gain " << gain;
    }
  }
}

TEST(GpuFlow, TheFinestLevelAloneReachesSubpixelPrecision) {
  const test::Scene scene = test::Scene::textured({1026, 770});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 1};
  StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel);
  rig.param.coarsestScale = 1;
  ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
  const std::vector<double> errors = flowErrors(rig, scene, camera, {{6.6, -5.1}, 0});
  EXPECT_LT(errors[errors.size() / 2], 0.3);
}

TEST(GpuFlow, SmallFramesAreSearchedAtTheFinestLevelAlone) {
  const test::Scene scene = test::Scene::textured({320, 240});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 1};
  StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel);
  ASSERT_EQ(rig.param.coarsestScale, 1);
  ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
  const std::vector<double> errors = flowErrors(rig, scene, camera, {{2.6, -1.9}, 0});
  EXPECT_LT(errors[errors.size() / 2], 0.3);
}

TEST(GpuFlow, IsZeroForFramesTooSmallToSearch) {
  const cv::Size size(30, 24);
  StepRig rig(size, rawFormatCode(10, QBP_RGGB), 64);
  ASSERT_EQ(rig.process(test::randomImage(size, CV_16UC1, 0, 1024, 1), true), 0);
  ASSERT_EQ(rig.process(test::randomImage(size, CV_16UC1, 0, 1024, 2), false), 0);
  EXPECT_EQ(cv::norm(rig.flow()), 0);
}

TEST(GpuFlow, PyramidDepthAndNoiseFollowFromSizeAndGain) {
  const struct {
    int width, height, coarsest;
  } cases[] = {{4000, 3000, 4}, {1026, 770, 2}, {364, 128, 1}, {362, 128, 1},
               {4000, 126, 1},  {32, 32, 1},    {30, 32, 0},   {4000, 30, 0}};
  for (const auto& [width, height, coarsest] : cases) {
    VantriRunParam param{.height = height, .width = width, .sensorGain = 10, .ispGain = 2};
    VantriSetFlowParams(param);
    EXPECT_EQ(param.coarsestScale, coarsest) << width << " x " << height;
    EXPECT_NEAR(param.noiseA, 4.02395, 1e-4);
    EXPECT_NEAR(param.noiseB, 15.3630, 1e-3);
  }
}

cv::Mat download(const OclMem& plane, int type) {
  cv::Mat image(plane.height * plane.channels, plane.width / CV_MAT_CN(type), type);
  EXPECT_EQ(OclMemRead(image.data, plane), 0);
  return image.rowRange(0, plane.height);
}

TEST(GpuPyramid, GrayAndResizesMatchOpenCv) {
  const cv::Size size(70, 50), half(35, 25);
  StepRig rig(size, rawFormatCode(14, QBP_RGGB), 0);
  cv::Mat raw, expected;
  cv::pow(test::randomImage(half, CV_32FC1, 0, 25.3), 3, raw);
  cv::resize(cv::Mat1w(raw), raw, size, 0, 0, cv::INTER_NEAREST);
  ASSERT_EQ(rig.process(raw, true), 0);
  OclMfContext& gpu = *rig.handle.gpu;

  const OclMem& gray = *rig.handle.buffers->referenceGray;
  cv::Mat1d curve = download(*rig.handle.buffers->referenceLuminance, CV_16SC1);
  for (double& value : curve) {
    value /= 2047;
    value = 255 * (value > 0.018 ? 1.099 * std::pow(value, 0.45) - 0.099 : 4.5137744 * value);
  }
  EXPECT_LT(test::maxDifference(download(gray, CV_8UC1), curve), 0.6);

  const cv::Mat field = test::randomImage(half, CV_32FC2, -9, 9);
  const OwnedMem flow = createPlane(gpu, half.height, 2 * half.width, kF32);
  OclMemWrite(field.data, *flow);
  for (const cv::Size target : {cv::Size(17, 12), half}) {
    const OwnedMem smaller = createPlane(gpu, target.height, target.width, kU8);
    AreaTables tables;
    OclMfResizeAreaTabs(gray, *smaller, tables);
    OclResizeAREA(gray, *smaller, tables);
    cv::resize(download(gray, CV_8UC1), expected, target, 0, 0, cv::INTER_AREA);
    EXPECT_LE(test::maxDifference(download(*smaller, CV_8UC1), expected), 1) << target;
  }
  for (const cv::Size target : {cv::Size(71, 50), half}) {
    const OwnedMem larger = createPlane(gpu, target.height, 2 * target.width, kF32);
    OclResizeRescale_32fc2(*flow, *larger, 2);
    cv::resize(field * (target == half ? 1 : 2), expected, target);
    EXPECT_LT(test::maxDifference(download(*larger, CV_32FC2), expected), 1e-3) << target;
  }
}

}  // namespace
}  // namespace zephyl::gpuburst
