// Runs the burst fusion on frames of the scene generator, for the tests and the benchmark.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "gpuburst/vantri.h"
#include "imgcore/ovra_image.h"
#include "support/scene.h"

namespace zephyl::test {

inline constexpr double kFusionWhite = 16383;

// An initialised fusion for frames of one size.
class FusionRig {
 public:
  explicit FusionRig(cv::Size size)
      : output(size, CV_16SC3, cv::Scalar::all(-1)),
        initialised(zq_vantri_initialize(&ctx, size.width, size.height, 0, nullptr, 0, 0)) {}
  ~FusionRig() { zq_vantri_release(&ctx); }
  FusionRig(const FusionRig&) = delete;
  FusionRig& operator=(const FusionRig&) = delete;

  // Fills the context as the pipeline does. The frames must outlive the run.
  void describe(const Camera& camera, const std::vector<Frame>& frames, int reference = 0) {
    ctx.black = camera.blackLevel;
    ctx.gainR = camera.whiteBalance[0];
    ctx.gainG = camera.whiteBalance[1];
    ctx.gainB = camera.whiteBalance[2];
    ctx.sensorgain = std::max(camera.gain, 1.0f);
    ctx.isNeedLSC = camera.vignetting != 0;
    for (int channel = 0; channel < 4; ++channel) {
      shading[channel] = camera.shadingTable();
      ctx.lsc.ppu8Plane[channel] = reinterpret_cast<uint8_t*>(shading[channel].data());
    }
    ctx.count = static_cast<int>(frames.size());
    ctx.idxref = reference;
    for (int i = 0; i < ctx.count; ++i) ctx.frames[i] = frames[i].image();
    ctx.output = singlePlaneImage(OVRA_PAF_YUV444PLANAR, output.cols, output.rows, output.data,
                                  static_cast<int>(output.step[0]));
  }

  // The fused image as floats; empty after a failure.
  cv::Mat run() {
    cv::Mat image;
    if (zq_vantri_run_all(&ctx) == 0) output.convertTo(image, CV_32F);
    return image;
  }

  cv::Mat fuse(const Camera& camera, const std::vector<Frame>& frames, int reference = 0) {
    describe(camera, frames, reference);
    return run();
  }

  zq_vantri_ctx ctx;
  std::vector<float> shading[4];  // R, Gr, Gb, B
  cv::Mat output;
  const Status initialised;
};

}  // namespace zephyl::test
