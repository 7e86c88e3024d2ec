// The OpenCL form of the semi-planar frame to RGB conversion. The frame arrives as the Input
// operator leaves it on the device: bytes, its luma in one plane and its chroma pairs in the next.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/opencl/arguments.h"
#include "nn/ops/color/color_layers.h"

namespace zephyl::nn {

struct QenN_Nv21ToRgbOclEnv {
  static constexpr ClassId kClassId = 0x261;
  using Layer = ColorLayerOf<38>;
  static constexpr char kKernel[] = "nv21_to_rgb";
  static constexpr bool kMixedTypes = true;  // bytes in, the net's floats out

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Nv21ToRgbOclEnv) == 204);

}  // namespace zephyl::nn
