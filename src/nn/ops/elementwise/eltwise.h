// Eltwise: the product, sum or maximum of two or more tensors, then a fused activation.
//
// The output has the largest size of any input along each axis, and smaller inputs are repeated.
// Which ones can be depends on the back end; sizes that fit none answer kShapeMismatch.
//   Both:    an input of 1 x 1 gives one value to each channel.
//   CPU:     in a product of two, each channel of an input may serve a run of output channels.
//   OpenCL:  the same for any operation, and for depth; and a single value serves everything.
// Params: the prelu slopes.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/chain.h"

namespace zephyl::nn {

enum class EltwiseOperation : uint32_t { kProduct = 0, kSum = 1, kMax = 2, kProductToo = 3 };

struct QenN_EltwiseLayer {
  static constexpr ClassId kClassId = 0x2E;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kEltwise;
  static constexpr Count kInputs = Count::atLeast(2);

  QenN_Layer base;
  EltwiseOperation operation = EltwiseOperation::kSum;
  std::array<int32_t, 10> multipliers{};  // 8-bit: input i counts multipliers[i] / 2^shift
  int32_t shift = 22;
  Activation activation = Activation::kNone;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
  bool hasKnownOperation() const { return operation <= EltwiseOperation::kProductToo; }
};
static_assert(sizeof(QenN_EltwiseLayer) == 116);
QENN_ASSERT_OFFSET(QenN_EltwiseLayer, shift, 76);
QENN_ASSERT_OFFSET(QenN_EltwiseLayer, activation, 80);

constexpr bool isOnePixel(const Dims& dims) { return dims.h == 1 && dims.w == 1; }

struct QenN_EltwiseCpuEnv {
  static constexpr ClassId kClassId = 0x83;
  using Layer = QenN_EltwiseLayer;

  ClassTag tag;
  WorkspaceOffset scratch;  // the accumulators of 8-bit layers
  std::array<uint32_t, 8> reserved{};

  static Result init(const Op<Layer>& op);
  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
  static Result reach(const Op<Layer>& op);
};
static_assert(sizeof(QenN_EltwiseCpuEnv) == 40);

// The sum of five-dimensional tensors, all of the output's size and row rounding; products and
// maxima answer kUnsupported. Float sums take a relu and no other activation.
struct QenN_Eltwise5DCpuEnv {
  static constexpr ClassId kClassId = 0x366;
  using Layer = QenN_EltwiseLayer;

  ClassTag tag;
  WorkspaceOffset scratch;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Eltwise5DCpuEnv) == 40);

// One kernel for each input after the first, chained through intermediates of the output's size.
struct QenN_EltwiseOclEnv {
  static constexpr ClassId kClassId = 0x109;
  using Layer = QenN_EltwiseLayer;
  static constexpr int kMaxInputs = 8;

  // What the smaller operand of a kernel holds: planes, a value per channel, or a single value.
  enum class Broadcast : uint32_t { kMatrix = 0, kVector = 1, kScalar = 2 };

  ClassTag tag;
  std::array<OclStep, kMaxInputs - 1> kernels{};
  std::array<QenN_Tensor, kMaxInputs - 2> intermediates{};
  std::array<int32_t, kMaxInputs - 2> intermediateBlocks{};
  std::array<Broadcast, kMaxInputs - 1> broadcasts{};
  DeviceActivation activation;
  std::array<uint32_t, 31> reserved{};

  auto runWords() { return std::tie(intermediates); }
  auto blockUses(const Op<Layer>& op) const {
    return oclChainBlockUses(intermediateBlocks, op.inputs.size(), op.outputs.find(0));
  }
  auto& steps() { return kernels; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);

  // Whether a kernel of that kind can spread `operand` over `output`.
  static bool fits(Broadcast broadcast, const Dims& operand, const Dims& output);
};
static_assert(sizeof(QenN_EltwiseOclEnv) == 1364);
QENN_ASSERT_OFFSET(QenN_EltwiseOclEnv, intermediates, 508);
QENN_ASSERT_OFFSET(QenN_EltwiseOclEnv, intermediateBlocks, 1180);
QENN_ASSERT_OFFSET(QenN_EltwiseOclEnv, broadcasts, 1204);
QENN_ASSERT_OFFSET(QenN_EltwiseOclEnv, activation, 1232);

}  // namespace zephyl::nn
