// Launches all the kernels on frames small enough for Oclgrind, which CTest also runs this under.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "gpuburst/bad_pixels.h"
#include "gpuburst/step_rig.h"
#include "imgcore/bayer.h"
#include "imgcore/ovra_image.h"
#include "support/opencl_faults.h"
#include "support/pictures.h"

namespace zephyl::gpuburst {
namespace {

// A small burst whose frames move by enough to send the search over every edge.
void fuseBurstWithTwoLevels() {
  const test::Scene scene = test::Scene::textured({102, 74});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 4};
  StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel, camera.gain);
  // Unit gains, 2048 in Q11, put the frames through the shading step yet leave the brightness
  // alone, so the result can still be compared with the scene.
  for (auto& table : rig.meta.lscTable) std::ranges::fill(table, 1);
  rig.param.isNeedLSC = true;
  // Half-size planes of 51 x 37 leave about 25 x 18 for level 2, too small for 32-pixel patches,
  // hence the smaller search.
  rig.param.coarsestScale = 2;
  rig.param.levels[2] = {.patchSize = 8, .stride = 4, .border = 8, .halfPatch = 4};
  for (const test::Frame& frame : shootBurst(scene, camera, {.evs = {0, 0, 0}, .shake = 5})) {
    ASSERT_EQ(rig.process(frame.raw, frame.shot.frameToScene == cv::Matx33d::eye()), 0);
    // Flipped between frames so that both variants run within one burst.
    rig.param.luminaryVariant ^= 1;
  }
  EXPECT_GT(test::psnr(rig.normalize(3), scene.radiance * kFullScale, kFullScale), 27);

  // Copied only after the PSNR check, so the copies can't affect the image it measures.
  OclCopyDataBuffer2buffer(*rig.handle.buffers->gray, *rig.handle.buffers->referenceGray);
  OclCopyDataBuffer2buffer(*rig.handle.buffers->flow, *rig.handle.buffers->roughFlow);
}

void demosaicEveryWay(const cv::Mat& raw) {
  for (const BayerPattern pattern : kBayerPatterns) {
    StepRig rig(raw.size(), rawFormatCode(10, pattern), 64);
    ASSERT_EQ(rig.process(raw, true), 0);
    rig.param.demosaicMode = kDemosaicAhd;
    // Both flags are set for RGGB and cleared for the other patterns, so AHD runs with and without
    // them.
    rig.param.ahdUsesYcc = rig.param.ahdMedian = pattern == QBP_RGGB;
    ASSERT_EQ(rig.process(raw, false), 0);
  }
}

void findBadPixels(const cv::Mat& raw) {
  const cv::Mat map(raw.size(), CV_8UC1);
  // The pitch is in bytes: 70 samples of 16 bits make 140.
  const OvraImage frame = singlePlaneImage(0, raw.cols, raw.rows, raw.data, 2 * raw.cols);
  OvraImage types = singlePlaneImage(OVRA_PAF_GRAY, map.cols, map.rows, map.data, map.cols);
  constexpr int kGains[] = {1024, 1024, 1024, 1024};
  OclBPCContext* context = OclInit(&frame);
  // EXPECT rather than ASSERT, so that a failure still reaches OclUnInit.
  EXPECT_EQ(OclBPCStep1(context, &frame, &types, kGains, 64, 3, 2), 0);
  OclUnInit(context);
}

TEST(EveryKernel, Runs) {
  std::set<cl_kernel> launched;
  // Declared after the set it captures, so the hook is gone before the set is destroyed.
  const test::ScopedOpenClHook<&opencl::EntryPoints::clEnqueueNDRangeKernel> watch(
      [&](auto driver, cl_command_queue queue, cl_kernel kernel, auto... rest) {
        // A kernel launched many times counts once.
        launched.insert(kernel);
        return driver(queue, kernel, rest...);
      });
  const cv::Mat raw = test::randomImage({70, 50}, CV_16UC1, 0, 1024);
  fuseBurstWithTwoLevels();
  demosaicEveryWay(raw);
  findBadPixels(raw);
  EXPECT_EQ(launched.size(), kKernelCount + 1u);
  std::cout << "Running on " << StepRig::sharedHandle().gpu->device.text(CL_DEVICE_NAME) << '\n';
}

}  // namespace
}  // namespace zephyl::gpuburst
