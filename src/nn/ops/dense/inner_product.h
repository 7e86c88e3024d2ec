// The inner product (fully connected layer): every output is a bias plus the dot product of one
// row of the weights with an input vector.
//
// Two shapes select two readings of the input. When the input's width equals `axisInputWidth`,
// each row of W values is a vector of its own and the output keeps C and H (the W-axis form).
// Otherwise each batch item's C x H x W values form one vector of K elements, and the outputs fill
// a tensor of `outputs` (C, H, W) (the flattening form).
//
// Params: the weights, one row of K values for each output; the bias when `bias_term` is 1; the
// prelu slopes last. 8-bit weights carry their zero point, and an 8-bit bias is in the
// accumulator's scale.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_InnerProductLayer {
  static constexpr ClassId kClassId = 0x3;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kInnerProduct;
  enum Param : int { kWeights, kBias };

  QenN_Layer base;
  int32_t requant_multiplier = 0;  // 8-bit: the real factor is multiplier / 2^shift
  uint32_t requant_shift = 0;
  uint32_t axisOutputs = 1;  // output width of the W-axis form
  uint32_t bias_term = 0;    // 1: add param 1
  uint32_t unused = 1;
  std::array<uint32_t, 3> outputs{1, 1, 1};   // C, H and W of the flattening form
  Activation activation = Activation::kNone;  // float only
  uint32_t axisInputWidth = 0;                // an input this wide takes the W-axis form
  std::array<uint32_t, 6> reserved{};

  Result inferShape(const LayerView& op);
  bool takesWidthAxis(const Dims& input) const {
    return static_cast<uint32_t>(input.w) == axisInputWidth;
  }
};
static_assert(sizeof(QenN_InnerProductLayer) == 96);
QENN_ASSERT_OFFSET(QenN_InnerProductLayer, requant_multiplier, 32);
QENN_ASSERT_OFFSET(QenN_InnerProductLayer, outputs, 52);
QENN_ASSERT_OFFSET(QenN_InnerProductLayer, activation, 64);
QENN_ASSERT_OFFSET(QenN_InnerProductLayer, axisInputWidth, 68);

// The three readings. The batched form is the flattening form for N of 2 or more with a 1 x 1
// output; it computes the same values, four samples at a time.
enum class InnerProductForm { kBatched, kWidthAxis, kPerSample };

InnerProductForm innerProductForm(const LayerView& op, const QenN_InnerProductLayer& layer);

// 2 unless the weights hold one row of the vector's length for each output, the vector being a
// row of W values in the W-axis form and each batch item's C x H x W values otherwise. Every device
// reads the weights so: an input reshaped to vectors of another length would take the rows of
// other outputs, or read past the weights.
Result checkInnerProductWeights(const LayerView& op, const QenN_InnerProductLayer& layer);

struct QenN_InnerProductCpuEnv {
  static constexpr ClassId kClassId = 0x85;
  using Layer = QenN_InnerProductLayer;

  ClassTag tag;
  WorkspaceOffset scratch;  // the dense input, then 16 bytes on, the dense output
  uint32_t scratchSize = 0;
  std::array<uint32_t, 6> reserved{};

  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
  Result mf_QenN_InnerProduct_Float_OpEnv_Neon(const Op<Layer>& op) const;
  Result mf_QenN_InnerProduct_Quant_OpEnv_Neon(const Op<Layer>& op) const;

  // 2 unless the weights, bias and slopes hold what the forward's form reads at the present shape.
  static Result reach(const Op<Layer>& op);

  // What a forward may take: the input and the output without padding, with 16 bytes between.
  static size_t scratchBytes(const Op<Layer>& op);
};
static_assert(sizeof(QenN_InnerProductCpuEnv) == 36);

struct QenN_InnerProductOclEnv {
  static constexpr ClassId kClassId = 0x7f;
  using Layer = QenN_InnerProductLayer;
  // Which program computes the layer: the flattening form, that of an N x C x 1 x 1 input, or the
  // W-axis form.
  enum class Axis : uint32_t { kChw = 0, kC = 1, kW = 2 };

  ClassTag tag;
  OclStep kernel;
  Axis axis = Axis::kChw;
  DeviceActivation activation;
  std::array<uint32_t, 31> reserved{};

  // The program for the form that the shape rule selects.
  static Axis axisFor(const Op<Layer>& op);

  std::string kernelName(const Op<Layer>& op) const;
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_InnerProductOclEnv) == 212);
QENN_ASSERT_OFFSET(QenN_InnerProductOclEnv, axis, 76);
QENN_ASSERT_OFFSET(QenN_InnerProductOclEnv, activation, 80);

}  // namespace zephyl::nn
