#include "nn/ops/elementwise/scale_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

// Scale and bias must hold a value for each channel; prelu needs its slopes too.
Result QenN_ScaleVkEnv::init(const Op<Layer>& op) {
  const Activation activation = op.layer.activation;
  if (activation < Activation::kNone || activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  const int32_t channels = op.output().dims.c;
  const int params = activation == Activation::kPrelu ? 3 : 2;
  for (int index = 0; index < params; ++index) {
    const QenN_Tensor* param = op.params.find(index);
    if (param == nullptr || param->dims.elements() < channels) return Result::kBadArgument;
    // A value for each element has no form here.
    if (param->dims.elements() > channels) return Result::kUnsupported;
    QENN_TRY(vulkanUploadChannels(op, index, channels));
  }
  return Result::kOk;
}

Result QenN_ScaleVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const Dims& dims = op.output().dims;
  if (input.dims != dims) return Result::kBadArgument;
  const bool prelu = op.layer.activation == Activation::kPrelu;
  // Init sent the params for its channels; a reshape may have brought more.
  for (int index = 0; index < (prelu ? 3 : 2); ++index) {
    QENN_TRY(vulkanCheckUploadedChannels(op.params.find(index), dims.c));
  }
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(op.params.find(0)),
                vulkanTensorOf(op.params.find(1)),
                prelu ? vulkanTensorOf(op.params.find(2)) : nullptr, vulkanTensorOf(op.output())})
      .words<5>(
          {dims.w, dims.h, dims.c, dims.n * dims.d, static_cast<int32_t>(op.layer.activation)})
      .over(op.output());
}

}  // namespace zephyl::nn
