/*
 * Sends the per-channel params of the Vulkan activations to the device, then records the shader's
 * arguments. Upload runs from init and record from prepare, so record checks the uploaded params
 * against the current channel count instead of sending them again.
 */
#include "nn/ops/elementwise/unary_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn::vulkan_unary {

Result upload(const LayerView& op, UnaryFunction function) {
  const int32_t channels = op.output().dims.c;
  for (int index = 0; index < paramCount(function); ++index) {
    // Clamp with one param takes it for both bounds.
    if (index > 0 && op.params.size() == 1) break;
    const QenN_Tensor* param = op.params.find(index);
    // A param may hold more values than the output has channels, but not fewer: with 8 channels, 8
    // or 12 values pass and 7 do not.
    if (param == nullptr || param->dims.elements() < channels) return Result::kBadArgument;
    QENN_TRY(vulkanUploadChannels(op, index, channels));
  }
  return Result::kOk;
}

Result record(const LayerView& op, VkStep& step, UnaryFunction function, const UnaryArguments& a) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& dims = output.dims;
  // Batch and depth are compared as a product, since the shader receives just that: n = 2, d = 3
  // matches n = 6, d = 1.
  if (input.dims.n * input.dims.d != dims.n * dims.d || input.dims.c != dims.c ||
      input.dims.h != dims.h || input.dims.w != dims.w) {
    return Result::kBadArgument;
  }
  const int reads = paramCount(function);
  // Init sent the params for its channels; a reshape may have brought more.
  for (int index = 0; index < reads && index < static_cast<int>(op.params.size()); ++index) {
    QENN_TRY(vulkanCheckUploadedChannels(op.params.find(index), dims.c));
  }
  VulkanTensor* first = reads > 0 ? vulkanTensorOf(op.params.find(0)) : nullptr;
  // A clamp with one param binds it in both places; a function without params passes null for
  // both.
  VulkanTensor* second =
      reads > 1 && op.params.size() > 1 ? vulkanTensorOf(op.params.find(1)) : first;
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), first, second, vulkanTensorOf(output)})
      .words<4>({dims.w, dims.h, dims.c, dims.n * dims.d})
      .words<1>({static_cast<int32_t>(function)})
      .floats<2>({a.alpha, a.beta})
      .words<1>({0})
      .floats<4>({input.scale, static_cast<float>(input.zeroPoint), output.scale,
                  static_cast<float>(output.zeroPoint)})
      .over(output);
}

}  // namespace zephyl::nn::vulkan_unary
