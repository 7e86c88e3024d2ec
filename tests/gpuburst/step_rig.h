// Drives the fusion's steps one by one, with parameters that no run would choose.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "gpuburst/frame_steps.h"
#include "support/scene.h"

namespace zephyl::gpuburst {

class StepRig {
 public:
  // Unit white balance and no shading; change `param` before the first frame.
  StepRig(cv::Size size, uint32_t format, int black, float sensorGain = 1) {
    zq_vantri_ctx ctx{.black = black, .sensorgain = sensorGain};
    ctx.frames[0] = {format, size.width, size.height, {}, {}};
    EXPECT_EQ(VantriFillMetaPara(ctx, meta), 0);
    param = makeRunParam(meta);
    handle.gpu->device.clearError();
    OclMfAllocRun(handle, size.height, size.width, 1);
  }
  ~StepRig() { OclMfFreeRun(handle); }

  cl_int process(const cv::Mat& raw, bool isReference) {
    if (isReference) OclMfLenshade(handle, param);
    return OclMfProcessFrame(handle, raw.data, 0, isReference);
  }

  cv::Mat normalize(int count) {
    cv::Mat image(param.frameHeight, param.frameWidth, CV_16SC3);
    EXPECT_EQ(OclNormalize(handle, image.data, 0, count), 0);
    return image;
  }

  // The flow of the last frame.
  cv::Mat2f flow() const {
    cv::Mat2f field(param.halfHeight, param.halfWidth);
    EXPECT_EQ(OclMemRead(field.data, *handle.buffers->flow), 0);
    return field;
  }

  // One for all tests: building the kernels takes longer than most of them.
  static OclMfHandle& sharedHandle() {
    static OclMfHandle* const shared = OclMfCreate().release();
    return *shared;
  }

  OclMfHandle& handle = sharedHandle();
  meta_para meta;
  VantriRunParam param;
};

// One plane of an image on the GPU, its rows packed.
inline cv::Mat download(const OclMem& plane, int type, int channel = 0) {
  cv::Mat image(plane.height * plane.channels, plane.width / CV_MAT_CN(type), type);
  EXPECT_EQ(OclMemRead(image.data, plane), 0);
  return image.rowRange(channel * plane.height, (channel + 1) * plane.height);
}

}  // namespace zephyl::gpuburst
