// Bilinear resize on OpenCL. There is no program for tensors with a depth, so their init fails.
#pragma once

#include "nn/gpu/opencl/arguments.h"
#include "nn/ops/resample/resize_bilinear.h"

namespace zephyl::nn {

struct QenN_ResizeBilinearOclEnv {
  static constexpr ClassId kClassId = 0x11E;
  using Layer = QenN_ResizeBilinearLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static const char* kernelName(const Op<Layer>& op);
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

}  // namespace zephyl::nn
