#include "nn/ops/deconvolution/deconvolution_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

constexpr int32_t kOutputTexelsPerInvocation = 4;  // the shader's BLOCK

int32_t fours(int32_t count) { return (count + 3) / 4; }

// The full result's length along one axis, before crop and output padding.
int32_t fullLength(int32_t input, int32_t kernel, int32_t stride, int32_t dilation) {
  return (input - 1) * stride + (kernel - 1) * dilation + 1;
}

}  // namespace

Result QenN_DeConvVkEnv::init(const Op<Layer>& op) {
  const QenN_DeconvLayer& layer = op.layer;
  if (layer.group != 1) return Result::kUnsupported;  // no packing for groups here
  const Activation activation = layer.activation;
  if (activation < Activation::kNone || activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  hasBias = layer.bias_term != 0 ? 1 : 0;
  hasSlopes = activation == Activation::kPrelu ? 1 : 0;
  const int64_t taps = int64_t{layer.kernel_h} * layer.kernel_w;
  QENN_TRY(vulkanUploadParam(op, 0, taps * fours(layer.num_output) * fours(op.input().dims.c) * 4));
  if (hasBias != 0) QENN_TRY(vulkanUploadParam(op, 1, fours(layer.num_output)));
  // The slopes are the last param.
  if (hasSlopes != 0) {
    QENN_TRY(vulkanUploadParam(op, op.params.size() - 1, fours(layer.num_output)));
  }
  return Result::kOk;
}

Result QenN_DeConvVkEnv::prepare(const Op<Layer>& op) {
  const QenN_DeconvLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.d != out.d || layer.stride_w < 1 || layer.stride_h < 1) {
    return Result::kBadArgument;
  }
  const Pads crop = layer.netCrop();
  const int32_t block = kOutputTexelsPerInvocation;
  VulkanTensor* bias = hasBias != 0 ? vulkanTensorOf(op.params[1]) : nullptr;
  VulkanTensor* slopes = hasSlopes != 0 ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output()),
                vulkanTensorOf(op.params[0]), bias, slopes})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, block})
      .words<4>({layer.kernel_w, layer.kernel_h, layer.stride_w, layer.stride_h})
      .words<4>({layer.dilation_w, layer.dilation_h, crop.left, crop.top})
      .words<4>({static_cast<int32_t>(Activation(layer.activation)),
                 fullLength(in.w, layer.kernel_w, layer.stride_w, layer.dilation_w),
                 fullLength(in.h, layer.kernel_h, layer.stride_h, layer.dilation_h),
                 static_cast<int32_t>(hasBias)})
      .floats<4>({layer.pad_value, hasSlopes != 0 ? 1.0F : 0.0F, 0.0F, 0.0F})
      .over(VulkanSize{static_cast<uint32_t>(out.w), static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(out.n * out.d * fours(fours(out.c)))});
}

}  // namespace zephyl::nn
