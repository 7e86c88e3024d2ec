/*
 * Permutes on the CPU without a loop of its own: the input view's pitches are reordered to follow
 * the output's axes, and one strided copy does the rest. The float and 8-bit entries share this
 * template and differ in element type and messages.
 */
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/permute.h"

namespace zephyl::nn {
namespace {

// A copy from the input seen with its pitches in the output's order.
template <class T>
Result permute(const Op<QenN_PermuteLayer>& op, const char* name, const char* nullFormat) {
  AxisOrder order;
  QENN_TRY(op.layer.movement(op, order));
  TensorView<const T> input = viewOf<const T>(op.input());
  const TensorView<T> output = viewOf<T>(op.output());
  if (input.data == nullptr || output.data == nullptr) {
    QENN_ERROR_AS(name, nullFormat, input.data, output.data);
    return QENN_FAIL(Result::kBadArgument, "Error: %s.", name);
  }

  // Kept apart because the assignments overwrite one another's sources: for {0, 2, 3, 1} channel
  // takes the old row, row the old column, and column the old channel. The batch pitch stays,
  // since movement() leaves N in front.
  const Pitches stored = input.pitches;
  input.pitches.channel = stored.along(order[Dims::kC]);
  input.pitches.row = stored.along(order[Dims::kH]);
  input.pitches.column = stored.along(order[Dims::kW]);
  copyElements(input, output);
  return Result::kOk;
}

Result mf_QenN_Permute_C_FL(const Op<QenN_PermuteLayer>& op) {
  return permute<float>(op, __func__, "pfInData: %p, pfOutData: %p\n");
}

Result mf_QenN_Permute_C_Qua(const Op<QenN_PermuteLayer>& op) {
  return permute<uint8_t>(op, __func__, "pucInData: %p, pucOutData: %p\n");
}

}  // namespace

Result QenN_PermuteCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Permute_C_FL(op), "Error: mf_QenN_Permute_OpEnv_C_FL.");
  return Result::kOk;
}

Result QenN_PermuteCpuEnv::forwardU8(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Permute_C_Qua(op), "Error: mf_QenN_Permute_OpEnv_C_Qua.");
  return Result::kOk;
}

}  // namespace zephyl::nn
