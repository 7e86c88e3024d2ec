#include "nn/ops/norm/reduction_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

// A type that the shader does not know would leave the output unwritten.
Result QenN_ReductionVkEnv::init(const Op<Layer>& op) {
  switch (op.layer.type) {
    case ReductionType::kMean:
    case ReductionType::kSum:
    case ReductionType::kMax:
    case ReductionType::kMin:
      return Result::kOk;
  }
  return Result::kUnsupported;
}

Result QenN_ReductionVkEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const bool overC = out.c == 1;
  const bool overH = out.h == 1;
  const bool overW = out.w == 1;
  // The shape rule keeps every other axis.
  if (in.n != out.n || in.d != out.d || (!overC && in.c != out.c) || (!overH && in.h != out.h) ||
      (!overW && in.w != out.w)) {
    return Result::kBadArgument;
  }
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())})
      .words<10>({in.w, in.h, in.c, out.w, out.h, out.n * out.d,
                  static_cast<int32_t>(op.layer.type), overC ? 1 : 0, overH ? 1 : 0, overW ? 1 : 0})
      .over(op.output());
}

}  // namespace zephyl::nn
