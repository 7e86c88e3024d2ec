#include "nn/ops/convolution/convolution_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

constexpr int32_t kOutputTexelsPerInvocation = 2;  // the shader's BLOCK
constexpr int32_t kPixelsPerInvocation = 16;       // its PIXELS

int32_t inputsPerGroup(const QenN_ConvParam& param, int inputChannels) {
  return param.group > 0 ? inputChannels / param.group : 0;
}

}  // namespace

int64_t QenN_ConvVkEnv::weightTexels(const QenN_ConvParam& param, int inputChannels) {
  const int64_t positions = int64_t{param.kernel_h} * param.kernel_w;
  const int64_t inFours = (inputsPerGroup(param, inputChannels) + 3) / 4;
  return positions * channelTexels(param) * inFours * 4;
}

Result QenN_ConvVkEnv::init(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const int inputChannels = op.input().dims.c;
  if (op.inputs.size() != 1) return Result::kUnsupported;  // weights from a tensor
  if (param.group < 1 || inputChannels % param.group != 0 || param.num_output % param.group != 0) {
    return Result::kBadArgument;
  }
  // Groups of several input channels have no packing here.
  if (param.group > 1 && inputsPerGroup(param, inputChannels) != 1) return Result::kUnsupported;
  if (param.activation < Activation::kNone || param.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }

  hasBias = param.bias_term != 0 ? 1 : 0;
  hasSlopes = param.activation == Activation::kPrelu ? 1 : 0;
  QENN_TRY(vulkanUploadParam(op, 0, weightTexels(param, inputChannels)));
  if (hasBias != 0) QENN_TRY(vulkanUploadParam(op, 1, channelTexels(param)));
  // The slopes are the last param.
  if (hasSlopes != 0) QENN_TRY(vulkanUploadParam(op, op.params.size() - 1, channelTexels(param)));
  return Result::kOk;
}

Result QenN_ConvVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.d != out.d) return Result::kBadArgument;
  // A layer of one group reads each input texel once for several output texels.
  const int32_t block = param.group == 1 ? kOutputTexelsPerInvocation : 1;
  const int32_t pixels = param.group == 1 ? kPixelsPerInvocation : 1;
  const int32_t outFours = (out.c + 3) / 4;
  VulkanTensor* bias = hasBias != 0 ? vulkanTensorOf(op.params[1]) : nullptr;
  VulkanTensor* slopes = hasSlopes != 0 ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output()),
                vulkanTensorOf(op.params[0]), bias, slopes})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, param.group})
      .words<4>({param.kernel_w, param.kernel_h, param.stride_w, param.stride_h})
      .words<4>({param.dilation_w, param.dilation_h, param.pad_left, param.pad_top})
      .words<4>({static_cast<int32_t>(param.activation), static_cast<int32_t>(param.pad_type),
                 static_cast<int32_t>(hasBias), static_cast<int32_t>(hasSlopes)})
      .floats<4>({param.pad_value, 0.0F, 0.0F, 0.0F})
      .words<4>({block, pixels, 0, 0})
      .over(VulkanSize{static_cast<uint32_t>((out.w + pixels - 1) / pixels),
                       static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(out.n * out.d * ((outFours + block - 1) / block))});
}

}  // namespace zephyl::nn
