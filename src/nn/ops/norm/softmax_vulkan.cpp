/*
 * Accepts the channel, height or width axis and dispatches one shader invocation per line along
 * it. init checks the axis, prepare the shapes, and the axis reaches the shader as a plain
 * argument word.
 */
#include "nn/ops/norm/softmax_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

// An axis with no shader path would leave the output unwritten.
Result QenN_SoftmaxVkEnv::init(const Op<Layer>& op) {
  return op.layer.hasComputableAxis() ? Result::kOk : Result::kBadArgument;
}

Result QenN_SoftmaxVkEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || in.h != out.h || in.w != out.w || in.d != out.d) {
    return Result::kBadArgument;
  }
  // Channels are packed in fours: for one item of 10 channels, 4 rows and 6 columns, the lines are
  // 6 x 4 x 1 along the channels and 1 x 4 x 3 along the width.
  const int32_t fours = (out.c + 3) / 4;
  const int32_t batch = out.n * out.d;
  const int32_t axis = op.layer.axis;
  // One invocation for each line of the axis.
  const VulkanSize lines = {static_cast<uint32_t>(axis == Dims::kW ? 1 : out.w),
                            static_cast<uint32_t>(axis == Dims::kH ? 1 : out.h),
                            static_cast<uint32_t>(axis == Dims::kC ? batch : batch * fours)};
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())})
      .words<5>({3, in.w, in.h, in.c, in.h * in.w})
      .words<5>({3, out.w, out.h, fours, out.h * out.w})
      .words<2>({batch, axis})
      .over(lines);
}

}  // namespace zephyl::nn
