#include "nn/ops/elementwise/arithmetic.h"

namespace zephyl::nn {

Result QenN_EqualSelectOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& a = op.input(0);
  const QenN_Tensor& b = op.input(1);
  const QenN_Tensor& output = op.output();
  // The kernel reads both inputs at the output's positions.
  if (a.dims != output.dims || b.dims != output.dims) return Result::kBadArgument;
  const DevicePitches first = devicePitches(a);
  const DevicePitches second = devicePitches(b);
  const DevicePitches out = devicePitches(output);
  return OclArguments(kernel)
      .memory(a, b, b, output)
      .words<8>({first.row, first.slice, second.row, second.slice, second.row, second.slice,
                 out.row, out.slice})
      .over(output);
}

Result QenN_MathOclEnv::prepare(const Op<Layer>& op) {
  uint32_t function = op.layer.function;
  float argument = op.layer.argument;
  if (function == kNegatedPower) {
    function = kNegatedPower - 1;
    argument = -1.0F;
  }
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .scalar(argument)
      .words<8>({in.row, in.slice, out.row, out.slice, static_cast<int32_t>(function)})
      .over(op.output());
}

}  // namespace zephyl::nn
