// Crop: a rectangle at an offset cut out of every channel, for planar tensors and for 4:2:0
// images whose interleaved chroma plane follows the luma plane in one tensor. A rectangle that
// reaches past the input's right or bottom edge repeats the edge.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_CropLayer {
  static constexpr ClassId kClassId = 0x271;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kCrop;

  QenN_Layer base;
  int32_t left = 0;  // column of the origin; negative counts as 0
  int32_t top = 0;   // row of the origin; negative counts as 0
  int32_t height = 0;
  int32_t width = 0;
  std::array<uint32_t, 8> reserved{};

  // The output is never larger than the input.
  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_CropLayer) == 80);
QENN_ASSERT_OFFSET(QenN_CropLayer, left, 32);
QENN_ASSERT_OFFSET(QenN_CropLayer, width, 44);

struct QenN_CropCpuEnv {
  static constexpr ClassId kClassId = 0x284;
  using Layer = QenN_CropLayer;
  static constexpr char kTypeError[] = "Error: Unsupported data element type in Crop.";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_CropCpuEnv) == 36);

// The crop of planar tensors in OpenCL, through the strided slice kernel with the origin as its
// begins. An origin on or past the input's edge gives kBadArgument; other layouts, or more than
// one input, kUnsupported.
struct QenN_CropOclEnv {
  static constexpr ClassId kClassId = 0x379;
  using Layer = QenN_CropLayer;
  static constexpr char kKernel[] = "strided_slice";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_CropOclEnv) == 204);

}  // namespace zephyl::nn
