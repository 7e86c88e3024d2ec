#include "nn/ops/shape/const_expand.h"

namespace zephyl::nn {

Result QenN_ConstExpandLayer::inferShape(const LayerView& op) const {
  if (axis != kChannelAxis) return Result::kUnsupported;
  Dims& out = op.output().dims;
  const Dims& in = op.input().dims;
  // A negative count would shape fewer channels than the kernel copies.
  if (added < 0) return Result::kBadArgument;
  out = in;
  out.c = in.c + added;
  return Result::kOk;
}

Result QenN_ConstExpandOclEnv::createKernels(const Op<Layer>& op) {
  if (op.layer.axis != Layer::kChannelAxis) return Result::kBadArgument;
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
