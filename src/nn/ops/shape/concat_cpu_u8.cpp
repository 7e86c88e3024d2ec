// The 8-bit concat: every byte of input k becomes z_out + (q - z_k) x M_k / 2^shift.
#include "nn/core/requantizer.h"
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/concat.h"

namespace zephyl::nn {

Result QenN_ConcatCpuEnv::init(const Op<Layer>& op) {
  // One multiplier for each input.
  if (op.output().dataType == QenN_DataType::kUint8 &&
      op.inputs.size() > static_cast<int>(op.layer.multipliers.size())) {
    return Result::kBadArgument;
  }
  return Result::kOk;
}

Result QenN_ConcatCpuEnv::forwardU8(const Op<Layer>& op) {
  const int axis = op.layer.axis;
  if (axis < Dims::kC || axis > Dims::kW) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] The unsupported axis of concat (%d).\n", axis);
  }
  // Nothing here requantises a constant, which would be left unwritten.
  if (op.layer.hasConstant == 1) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported constant in concat (U8).");
  }
  const TensorView<uint8_t> output = viewOf<uint8_t>(op.output());
  if (op.inputs.size() > static_cast<int>(op.layer.multipliers.size())) {
    return Result::kBadArgument;
  }
  // The inputs must agree with the output across the axis, or the copies would run out of step.
  for (const QenN_Tensor& input : op.inputs) {
    if (!agreesAcross(input.dims, output.dims, axis)) {
      return QENN_FAIL(Result::kBadArgument, "[ERROR]: Dismatch dims in concat (U8).");
    }
  }
  if (joinedLength(op, nullptr, axis) != output.dims[axis]) return Result::kBadArgument;

  const Requantizer finish{1, op.layer.shift, op.output().zeroPoint};
  int position = 0;
  for (int k = 0; k < op.inputs.size(); ++k) {
    const QenN_Tensor& input = op.input(k);
    const int64_t multiplier = op.layer.multipliers[static_cast<size_t>(k)];
    const int32_t zero = input.zeroPoint;
    convertElements(viewOf<const uint8_t>(input), output.part(axis, position, input.dims[axis]),
                    [&](uint8_t q) { return finish.finish((int64_t{q} - zero) * multiplier); });
    position += input.dims[axis];
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
