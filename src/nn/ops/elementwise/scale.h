// Scale: x * scale + bias, then a fused activation.
//
// Params: the scale and the bias, with a value for each channel or for each element; the prelu
// slopes.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_ScaleLayer {
  static constexpr ClassId kClassId = 0x7A;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kScale;
  static constexpr bool kInPlace = true;
  enum Param : int { kScale, kBias, kSlopes };

  QenN_Layer base;
  uint32_t unused = 0;
  int32_t multiplier = 0;  // these two requantise 8-bit layers
  int32_t shift = 0;
  Activation activation = Activation::kNone;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_ScaleLayer) == 80);
QENN_ASSERT_OFFSET(QenN_ScaleLayer, activation, 44);

// The scale's layout tells the two forms apart: a vector, or dense NCHW.
struct QenN_ScaleCpuEnv {
  static constexpr ClassId kClassId = 0x198;
  using Layer = QenN_ScaleLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported Data Type (%d).\n";

  ClassTag tag;
  std::array<uint32_t, 9> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  // out = ((x k + 2^(shift-1)) >> shift) + bias[c] on the raw bytes, k from param 0: an int32, or
  // an 8-bit value less its zero point, times the layer's multiplier.
  static Result forwardU8(const Op<Layer>& op);
  static Result reach(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ScaleCpuEnv) == 40);

// A missing scale counts as 1 and a missing bias as 0.
struct QenN_ScaleOclEnv {
  static constexpr ClassId kClassId = 0x11F;
  using Layer = QenN_ScaleLayer;
  static constexpr char kKernel[] = "scale";

  ClassTag tag;
  OclStep kernel;
  DeviceActivation activation;
  uint32_t fullShape = 0;  // 1: scale and bias are buffers with the output's size and pitches
  std::array<uint32_t, 29> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ScaleOclEnv) == 204);
QENN_ASSERT_OFFSET(QenN_ScaleOclEnv, fullShape, 84);

// The two further classes, for per-channel params only, which take a scale and a bias as stored:
// a layer without either is refused, not served by one param read for all three.
template <ClassId Id>
struct QenN_ChannelScaleOclEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_ScaleLayer;
  static constexpr char kKernel[] = "scale";

  ClassTag tag;
  OclStep kernel;
  DeviceActivation activation;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
using QenN_ScaleOclEnv2 = QenN_ChannelScaleOclEnv<0x2BD>;
using QenN_ScaleOclEnv3 = QenN_ChannelScaleOclEnv<0x337>;
static_assert(sizeof(QenN_ScaleOclEnv3) == 212);

}  // namespace zephyl::nn
