/*
 * Sets up 8-bit softmax over the channels on Vulkan. init refuses other axes, unequal shapes and
 * wrong types, then creates the pipeline; prepare gives it the tensors, shapes and quantisation
 * values and sizes one dispatch over the output's texels.
 */
#include "nn/ops/norm/softmax_quant_vulkan.h"

#include <array>

#include "nn/core/net.h"

namespace zephyl::nn {

Result QenN_SoftmaxQuantVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, true));
  if (op.layer.axis != Dims::kC) return Result::kUnsupported;
  if (op.input().dims != op.output().dims) return Result::kBadArgument;
  // One zero component replaces the whole size, including components that were set.
  if (local.x == 0 || local.y == 0 || local.z == 0) {
    local = VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
  }
  const std::array<uint32_t, 1> options = {static_cast<uint32_t>(op.layer.axis)};
  return vulkanCreateHeldPipeline(pipeline, op.net, "softmax_quant", QenN_DataType::kUint8, options,
                                  kBindings, local);
}

Result QenN_SoftmaxQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  // init made the same check, but the dispatch is sized from the output alone and relies on equal
  // shapes at this point too.
  if (in != out) return Result::kBadArgument;
  // Four channels share a texel, so 10 channels take 3; with 2 batch items of 8 x 8 pixels the
  // dispatch is 8 x 8 x 6.
  const int32_t fours = (out.c + 3) / 4;
  const int32_t batch = out.n * out.d;
  // One invocation for each texel of each batch item and depth: it reads all of its pixel's.
  return VkArguments(pipeline.get())
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<5>({3, in.w, in.h, in.c, in.h * in.w})
      .words<5>({3, out.w, out.h, fours, out.h * out.w})
      .words<2>({input.zeroPoint, output.zeroPoint})
      .floats<2>({input.scale, output.scale})
      .words<1>({batch})
      .over(VulkanSize{static_cast<uint32_t>(out.w), static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(fours * batch)});
}

}  // namespace zephyl::nn
