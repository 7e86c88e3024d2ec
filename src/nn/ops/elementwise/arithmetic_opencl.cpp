#include "nn/ops/elementwise/arithmetic.h"

#include "nn/gpu/opencl/memory_context.h"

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

Result QenN_MaxSelectNormOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(kernels[0].create("max_select_norm_step0", type));
  return kernels[1].create("max_select_norm_step1", type);
}

Result QenN_MaxSelectNormOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  // The output's channels are the input's first ones, pixel for pixel.
  if (out.n != in.n || out.d != in.d || out.h != in.h || out.w != in.w || out.c > in.c) {
    return Result::kBadArgument;
  }
  kept.dims = out;
  kept.alignment = output.alignment;
  kept.data = QenN_OclMemCtx_GetBuffer(op.net, block);
  if (kept.data.get() == nullptr) return Result::kBadArgument;

  const DevicePitches from = devicePitches(input);
  const DevicePitches middle = devicePitches(kept);
  const DevicePitches to = devicePitches(output);
  // Both blocks end in a free word, which gives the kernels the depth.
  QENN_TRY(OclArguments(kernels[0])
               .memory(input, kept)
               .scalar(op.layer.threshold)
               .scalar(op.layer.epsilon)
               .words<8>({in.c, from.row, from.slice, out.c, middle.row, middle.slice, in.d})
               .over(input));
  return OclArguments(kernels[1])
      .memory(kept, output)
      .scalar(op.layer.epsilon)
      .words<8>({out.c, middle.row, middle.slice, out.c, to.row, to.slice, out.d})
      .over(output);
}

}  // namespace zephyl::nn
