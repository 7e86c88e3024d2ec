// The OpenCL forms of the conversions between semi-planar 4:2:0 frames and RGB planes. On the
// device a frame keeps its luma in one plane and its chroma pairs in the next, as the Input and
// Output operators move it.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/opencl/arguments.h"
#include "nn/ops/color/color_layers.h"

namespace zephyl::nn {

// The frame arrives as bytes.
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

// RGB planes in the net's precision to a frame of the same, in the form the Output operator reads.
struct QenN_RgbToNv21OclEnv {
  static constexpr ClassId kClassId = 0x262;
  using Layer = ColorLayerOf<42>;
  static constexpr char kKernel[] = "rgb_to_nv21";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_RgbToNv21OclEnv) == 204);

}  // namespace zephyl::nn
