// Concat: joins its inputs along one axis, optionally appends a constant, then a fused activation.
//
// The CPU joins along C, H or W, and OpenCL along N, C or H.
// Params: the constant, if there is one; the prelu slopes.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_ConcatLayer {
  static constexpr ClassId kClassId = 0x1F;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kConcat;
  static constexpr Count kInputs = Count::atLeast(1);

  QenN_Layer base;
  int32_t axis = Dims::kC;               // with a depth it counts N, C, D, H, W
  std::array<int32_t, 8> multipliers{};  // 8-bit: input i counts multipliers[i] / 2^shift
  std::array<uint32_t, 2> reserved17{};
  int32_t shift = 22;
  Activation activation = Activation::kNone;
  uint32_t hasConstant = 0;  // 1: the first param follows the inputs
  std::array<uint32_t, 7> reserved22{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_ConcatLayer) == 116);
QENN_ASSERT_OFFSET(QenN_ConcatLayer, shift, 76);
QENN_ASSERT_OFFSET(QenN_ConcatLayer, hasConstant, 84);

// Whether `part` has the size of `whole` everywhere but along `axis`.
constexpr bool agreesAcross(Dims part, const Dims& whole, int axis) {
  part[axis] = whole[axis];
  return part == whole;
}

// The length along `axis` of the inputs and a constant, or -1 if one of them does not agree with
// the output across it.
int32_t joinedLength(const LayerView& op, const QenN_Tensor* constant, int axis);

struct QenN_ConcatCpuEnv {
  static constexpr ClassId kClassId = 0x70;
  using Layer = QenN_ConcatLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result init(const Op<Layer>& op);
  static Result forwardFloat(const Op<Layer>& op);
  // Each input requantised with its multiplier; no constant and no activation.
  static Result forwardU8(const Op<Layer>& op);
  static Result reach(const Op<Layer>& op);
};

// The first kernel places the first two tensors, and each further kernel one more.
struct QenN_ConcatOclEnv {
  static constexpr ClassId kClassId = 0xC2;
  using Layer = QenN_ConcatLayer;
  static constexpr int kMaxTensors = 17;

  ClassTag tag;
  std::array<OclStep, kMaxTensors - 1> kernels{};
  std::array<uint32_t, 12> reserved289{};
  DeviceActivation activation;
  uint32_t hasConstant = 0;  // init sets it for a layer with two params, of which it is the second
  int32_t tensorCount = 0;   // run: the inputs and the constant
  std::array<uint32_t, 30> reserved305{};

  auto& steps() { return kernels; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ConcatOclEnv) == 1340);
QENN_ASSERT_OFFSET(QenN_ConcatOclEnv, activation, 301 * 4);
QENN_ASSERT_OFFSET(QenN_ConcatOclEnv, tensorCount, 304 * 4);

}  // namespace zephyl::nn
