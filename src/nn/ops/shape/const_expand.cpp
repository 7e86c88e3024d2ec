#include "nn/ops/shape/const_expand.h"

#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_ConstExpandLayer::outputOf(const LayerView& op, Dims& output) const {
  if (axis != kChannelAxis) return Result::kUnsupported;
  const Dims& in = op.input().dims;
  // A negative count would shape fewer channels than the kernel copies. The count is a stored
  // word, and callers size their buffers by the channels it gives: the sum is made in 64 bits
  // and refused where no tensor holds it.
  if (added < 0) return Result::kBadArgument;
  return setCheckedDims(output, in.n, int64_t{in.c} + added, in.h, in.w, in.d);
}

Result QenN_ConstExpandLayer::inferShape(const LayerView& op) const {
  return outputOf(op, op.output().dims);
}

Result QenN_ConstExpandOclEnv::createKernels(const Op<Layer>& op) {
  if (op.layer.axis != Layer::kChannelAxis) return Result::kBadArgument;
  // Where the net is made, so that its reported output is never one that no tensor holds.
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  Dims output;
  QENN_TRY(op.layer.outputOf(op, output));
  return kernel.create("constexpand_axis_c", op.output().dataType);
}

Result QenN_ConstExpandOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  // Channels below the input's are read from it, so the rest must agree.
  if (in.n != out.n || in.d != out.d || in.h != out.h || in.w != out.w || in.c > out.c) {
    return Result::kBadArgument;
  }
  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(output);
  return OclArguments(kernel)
      .memory(input, output)
      .scalar(op.layer.fill)
      .words<8>({in.d, in.c, from.row, from.slice, out.d, out.c, to.row, to.slice})
      .over(output);
}

}  // namespace zephyl::nn
