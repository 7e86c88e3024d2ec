// The matrix product: for every batch item and channel, an H x W matrix of the first operand times
// one of the second, then a fused activation.
//
// `order` says where the operands come from: 0 both inputs, 1 param 0 on the left, 2 param 0 on
// the right. A constant operand with N of 1 serves every batch item. The prelu slopes are the last
// param.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_MatMulLayer {
  static constexpr ClassId kClassId = 0x2da;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kMatMul;
  static constexpr Count kInputs = {1, 2};
  enum class Order : uint32_t { kInputs = 0, kParamLeft = 1, kParamRight = 2 };

  QenN_Layer base;
  Activation activation = Activation::kNone;
  Order order = Order::kInputs;
  uint32_t size = 0;  // the output's H for kParamLeft, its W for kParamRight
  std::array<uint32_t, 5> reserved{};

  Result inferShape(const LayerView& op);
};
static_assert(sizeof(QenN_MatMulLayer) == 64);
QENN_ASSERT_OFFSET(QenN_MatMulLayer, order, 36);
QENN_ASSERT_OFFSET(QenN_MatMulLayer, size, 40);

// The two operands of a product, and how it reads them.
struct MatMulOperands {
  const QenN_Tensor* left;
  const QenN_Tensor* right;
  bool leftIsConstant;
  bool rightIsConstant;
  // The left operand is N vectors of C values, which multiply channel 0 of the right one.
  bool vectors;
};

// Null for an order that is not offered, or for operands that are missing.
std::optional<MatMulOperands> matMulOperands(const Op<QenN_MatMulLayer>& op);

// Whether the operands fit each other and the output: kBadArgument or kUnsupported if not.
Result checkMatMul(const Op<QenN_MatMulLayer>& op, const MatMulOperands& operands);

// Runs one product kernel on its argument and reports a failure of it, which it passes on. The
// forward calls its body directly.
using MatMulKernel = Result (*)(const void* argument);
Result mf_QenN_MatMul_RunKernel(const void* unused, MatMulKernel kernel, const void* argument);

struct QenN_MatMulCpuEnv {
  static constexpr ClassId kClassId = 0x338;
  using Layer = QenN_MatMulLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported Data Type (%d) in MatMul.\n";

  ClassTag tag;
  WorkspaceOffset scratch;  // the right operand transposed, after the gathered vectors
  uint32_t scratchSize = 0;
  std::array<uint32_t, 7> reserved{};

  Result forwardFloat(const Op<Layer>& op) const;
  Result mf_QenN_MatMul_OpEnv_Neon_FL(const Op<Layer>& op) const;
  static Result reach(const Op<Layer>& op);

  static size_t scratchBytes(const Op<Layer>& op);
};
static_assert(sizeof(QenN_MatMulCpuEnv) == 40);

struct QenN_MatMulOclEnv {
  static constexpr ClassId kClassId = 0x2de;
  using Layer = QenN_MatMulLayer;
  static constexpr char kKernel[] = "matmul_axis_w";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 48> reserved{};
  uint32_t axis = 0;  // only the W axis exists
  DeviceActivation activation;
  std::array<uint32_t, 31> tail{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_MatMulOclEnv) == 404);
QENN_ASSERT_OFFSET(QenN_MatMulOclEnv, axis, 268);
QENN_ASSERT_OFFSET(QenN_MatMulOclEnv, activation, 272);

}  // namespace zephyl::nn
