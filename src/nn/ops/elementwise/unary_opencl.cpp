/*
 * Sets the OpenCL kernel arguments of the activation operators. The function is a template
 * parameter, so each instance compiles one branch of prepare: input and output memory first, then
 * params, constants and pitches as that kernel takes them, and last the output's extent to run
 * over. Functions that share a program in the table share a branch.
 */
#include "nn/ops/elementwise/unary.h"

namespace zephyl::nn {

// Takes the extent from the output, while the pitches come from each tensor's own record, so input
// and output may be padded differently. A required param that is absent gives kBadArgument before
// the arguments are finished.
template <ClassId Id, class LayerT, UnaryFunction Function>
Result QenN_UnaryOclEnv<Id, LayerT, Function>::prepare(const Op<Layer>& op) {
  using enum UnaryFunction;
  const QenN_Tensor& output = op.output();
  const Dims& dims = output.dims;
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(output);
  OclArguments arguments(kernel);
  arguments.memory(op.input(), output);

  if constexpr (Function == kRelu || Function == kPrelu) {
    // Without slopes the kernel takes a slope of 0: a relu up to `bound`.
    const QenN_Tensor* slopes = op.params.find(0);
    if (Function == kPrelu && slopes == nullptr) return Result::kBadArgument;
    // For relu the slopes may still be null here, and the null goes on to both paramPitches and
    // vector; prelu has already returned.
    const DevicePitches slope = paramPitches(slopes);
    return arguments.vector(slopes, dims.c)
        .scalar(bound)
        .words<8>({in.row, in.slice, dims.d, dims.c, out.row, out.slice, slope.row, slope.slice})
        .over(output);
  } else if constexpr (Function == kClamp) {
    // Both bounds are needed here, unlike on Vulkan, where a single param stands in for both.
    const QenN_Tensor* upper = op.params.find(Layer::kUpper);
    const QenN_Tensor* lower = op.params.find(Layer::kLower);
    if (upper == nullptr || lower == nullptr) return Result::kBadArgument;
    return arguments.vector(upper, dims.c)
        .vector(lower, dims.c)
        .words<8>({in.row, in.slice, dims.d, dims.c, out.row, out.slice, paramPitches(upper).slice,
                   paramPitches(lower).slice})
        .over(output);
  } else if constexpr (Function == kElu) {
    // The order of the calls differs by kernel: elu takes alpha before the four pitches, hard
    // sigmoid takes alpha and beta after them.
    arguments.scalar(op.layer.alpha);
    return arguments.words<4>({in.row, in.slice, out.row, out.slice}).over(output);
  } else if constexpr (Function == kHardSigmoid) {
    arguments.words<4>({in.row, in.slice, out.row, out.slice});
    arguments.scalar(op.layer.alpha);
    arguments.scalar(op.layer.beta);
    return arguments.over(output);
  } else {
    return arguments.words<4>({in.row, in.slice, out.row, out.slice}).over(output);
  }
}

// The member is defined in this file, so each combination in use must be instantiated here. Relu
// has two class ids over the same code; relu6 has no line, as its program in the table is empty.
template struct QenN_UnaryOclEnv<0x11C, QenN_ReluLayer, UnaryFunction::kRelu>;
template struct QenN_UnaryOclEnv<0x80, QenN_ReluLayer, UnaryFunction::kRelu>;
template struct QenN_UnaryOclEnv<0x11A, QenN_PReluLayer, UnaryFunction::kPrelu>;
template struct QenN_UnaryOclEnv<0x121, QenN_SigmoidLayer, UnaryFunction::kSigmoid>;
template struct QenN_UnaryOclEnv<0x128, QenN_TanhLayer, UnaryFunction::kTanh>;
template struct QenN_UnaryOclEnv<0x1D5, QenN_HardSwishLayer, UnaryFunction::kHardSwish>;
template struct QenN_UnaryOclEnv<0x410, QenN_HardSigmoidLayer, UnaryFunction::kHardSigmoid>;
template struct QenN_UnaryOclEnv<0x36C, QenN_EluLayer, UnaryFunction::kElu>;
template struct QenN_UnaryOclEnv<0x12D, QenN_ClampLayer, UnaryFunction::kClamp>;

}  // namespace zephyl::nn
