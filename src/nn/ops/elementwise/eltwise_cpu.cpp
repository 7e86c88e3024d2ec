/*
 * Combines float tensors by product, sum or maximum, one batch at a time: every plane of the batch
 * is filled, then the fused activation runs over it before the next batch starts. Full planes,
 * single pixels and runs of channels all pass through one reader, so the combining loops need not
 * tell them apart. A lone input takes its second operand from param 0, whose length is checked
 * apart from the forward pass.
 */
#include <algorithm>
#include <functional>

#include "nn/ops/elementwise/eltwise.h"
#include "nn/ops/elementwise/operands.h"

namespace zephyl::nn {
namespace {

using EltwiseOp = Op<QenN_EltwiseLayer>;

bool isProduct(const EltwiseOp& op) {
  return op.layer.operation == EltwiseOperation::kProduct ||
         op.layer.operation == EltwiseOperation::kProductToo;
}

// A lone input is combined with a constant for each channel, param 0.
bool usesConstant(const EltwiseOp& op) { return op.inputs.size() == 1; }

// Index 1 of a lone input falls through to param 0, shown as a 1 x 1 tensor with one float for
// each output channel, so that readPlane spreads it like any one-pixel operand.
TensorView<const float> operand(const EltwiseOp& op, int index) {
  if (index < op.inputs.size()) return viewOf<const float>(op.input(index));
  const Dims& dims = op.output().dims;
  return {op.paramData<float>(0), {dims.n, dims.c, 1, 1, dims.d}, {.channel = 1}};
}

// Only the real inputs are measured here; the length of the constant is left to reach.
Result checkOperands(const EltwiseOp& op) {
  const Dims& out = op.output().dims;
  if (op.inputs.empty() || (usesConstant(op) && op.layer.operation == EltwiseOperation::kMax)) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The input size of eltwise sum.");
  }
  const bool spreadsChannels =
      isProduct(op) && op.inputs.size() == 2 && op.input(0).dims.c != op.input(1).dims.c;
  const OperandSpread spread =
      spreadsChannels ? OperandSpread::kChannelRuns : OperandSpread::kOnePixel;
  return firstMisfit(op.inputs, out, spread) == nullptr ? Result::kOk : Result::kShapeMismatch;
}

// Calls use(read), where read(i) is what the operand gives to element i of an output plane.
template <class Use>
void readPlane(const TensorView<const float>& operand, const Dims& out, int n, int c, int d,
               Use use) {
  // Each operand channel serves out.c / operand.c neighbours: with 8 output and 2 operand channels
  // the run is 4, so channel 5 reads channel 1. Equal counts give a run of 1.
  const float* plane = operand.row(n, c / (out.c / operand.dims.c), d, 0);
  // Chosen once for a plane. Each reader has its own type, so the element loop is compiled for it
  // with no test inside.
  if (isOnePixel(operand.dims)) {
    use([value = *plane](int) { return value; });
  } else {
    use([plane](int i) { return plane[i]; });
  }
}

// Plane by plane, so that further inputs find the partial result in the cache.
template <class Combine>
void combineBatch(const EltwiseOp& op, int n, Combine combine) {
  const TensorView<float> output = viewOf<float>(op.output());
  const Dims& dims = output.dims;
  // The plane is walked as one run from row 0, so its rows must lie without gaps.
  const int count = dims.h * dims.w;
  const TensorView<const float> first = operand(op, 0);
  const TensorView<const float> second = operand(op, 1);
  for (int c = 0; c < dims.c; ++c) {
    for (int d = 0; d < dims.d; ++d) {
      float* out = output.row(n, c, d, 0);
      readPlane(first, dims, n, c, d, [&](auto a) {
        readPlane(second, dims, n, c, d, [&](auto b) {
          for (int i = 0; i < count; ++i) out[i] = combine(a(i), b(i));
        });
      });
      // The output holds the running result, so inputs fold from left to right: ((a + b) + c) + d.
      for (int k = 2; k < op.inputs.size(); ++k) {
        readPlane(operand(op, k), dims, n, c, d, [&](auto b) {
          for (int i = 0; i < count; ++i) out[i] = combine(out[i], b(i));
        });
      }
    }
  }
}

Result mf_QenN_EltwiseCommon_Neon_FL(const EltwiseOp& op) {
  if (!op.layer.hasKnownOperation()) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] The type of eltwise.");
  }
  QENN_TRY(checkOperands(op));
  for (int n = 0; n < op.output().dims.n; ++n) {
    if (isProduct(op)) {
      combineBatch(op, n, std::multiplies<float>());
    } else if (op.layer.operation == EltwiseOperation::kSum) {
      combineBatch(op, n, std::plus<float>());
    } else {
      combineBatch(op, n, [](float a, float b) { return std::max(a, b); });
    }
    // Has to follow the last input of the batch: activating a partial result would change what
    // later inputs are combined with.
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in eltwise.");
  }
  return Result::kOk;
}

}  // namespace

// A float layer's constant is read for every channel of the present output.
Result QenN_EltwiseCpuEnv::reach(const Op<Layer>& op) {
  if (op.outputs.empty() || op.output().dataType != QenN_DataType::kFloat32) return Result::kOk;
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  if (usesConstant(op) && !op.paramHolds<float>(0, op.output().dims.c)) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The constant of eltwise is short.");
  }
  return Result::kOk;
}

Result QenN_EltwiseCpuEnv::forwardFloat(const Op<Layer>& op) {
  const Result result = mf_QenN_EltwiseCommon_Neon_FL(op);
  if (result != Result::kOk)
    QENN_ERROR("Error: mf_QenN_EltwiseCommon_Neon_FL. %d\n", toInt(result));
  return result;
}

}  // namespace zephyl::nn
