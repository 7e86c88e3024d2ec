#include "nn/ops/norm/softmax_quant_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

Result QenN_SoftmaxQuantVkEnv::init(const Op<Layer>& op) {
  if (op.layer.axis != Dims::kC) return Result::kUnsupported;
  if (op.input().dims != op.output().dims) return Result::kBadArgument;
  return Result::kOk;
}

Result QenN_SoftmaxQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& dims = input.dims;
  // One invocation for each pixel of each batch item and depth: it reads all the pixel's texels.
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<4>({dims.w, dims.h, dims.c, dims.n * dims.d})
      .floats<4>({input.scale, static_cast<float>(input.zeroPoint), output.scale,
                  static_cast<float>(output.zeroPoint)})
      .over(VulkanSize{static_cast<uint32_t>(dims.w), static_cast<uint32_t>(dims.h),
                       static_cast<uint32_t>(dims.n * dims.d)});
}

}  // namespace zephyl::nn
