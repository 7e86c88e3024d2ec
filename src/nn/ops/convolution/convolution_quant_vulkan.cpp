#include "nn/ops/convolution/convolution_quant_vulkan.h"

#include <cstring>

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kWideColumns = 6;  // of the "w6h1" shaders

// The param's bytes, exactly `bytes` of them, into a device buffer kept in its data field.
Result uploadBytes(const LayerView& op, int index, uint64_t bytes) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr) return Result::kBadArgument;
  VulkanDestroyTensor(param->dataAs<VulkanTensor>());
  // Whole words: the shaders read bytes four to a word.
  param->data = VulkanCreateTensorFromHost(op.net.at<const std::byte>(param->paramOffset()), bytes,
                                           (bytes + 3) / 4 * 4);
  return param->data.get() != nullptr ? Result::kOk : Result::kNoMemory;
}

bool isSquare(const QenN_ConvParam& param, int kernel) {
  return param.kernel_h == kernel && param.kernel_w == kernel && param.stride_h == 1 &&
         param.stride_w == 1 && param.dilation_h == 1 && param.dilation_w == 1;
}

}  // namespace

const char* QenN_ConvQuantVkEnv::shaderFor(const QenN_ConvParam& param, int inputChannels) {
  // The grouping decides first: the square-kernel shaders are dense ones.
  if (param.group > 1) {
    const bool depthwise = param.group == inputChannels && param.num_output == param.group;
    return depthwise ? "conv_depthwise_quant_w1h1" : nullptr;
  }
  if (param.group != 1) return nullptr;
  if (isSquare(param, 3)) return "conv3x3_quant_w6h1";
  if (isSquare(param, 1)) return "conv1x1_quant_w6h1";
  return "conv_quant_w6h1";
}

Result QenN_ConvQuantVkEnv::init(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kUnsupported;
  QENN_TRY(detail::checkVulkanTypes(op, true));
  const int inputChannels = op.input().dims.c;
  if (param.group < 1 || inputChannels % param.group != 0 || param.num_output % param.group != 0) {
    return Result::kBadArgument;
  }
  const char* shader = shaderFor(param, inputChannels);
  if (shader == nullptr || param.activation != Activation::kNone) return Result::kUnsupported;
  if (op.params.size() < 3) return Result::kBadArgument;

  const uint64_t outputs = static_cast<uint64_t>(param.num_output);
  const uint64_t taps =
      uint64_t{static_cast<uint32_t>(param.kernel_h)} * static_cast<uint32_t>(param.kernel_w);
  const uint64_t perGroup = static_cast<uint64_t>(inputChannels / param.group);
  QENN_TRY(uploadBytes(op, 0, outputs * perGroup * taps));
  QENN_TRY(uploadBytes(op, 1, outputs * sizeof(int32_t)));
  QENN_TRY(uploadBytes(op, 2, outputs * 3 * sizeof(int32_t)));
  columns = param.group == 1 ? kWideColumns : 1;
  return step.create(op.net, shader, QenN_DataType::kUint8, kBindings);
}

Result QenN_ConvQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  if (in.n != out.n || in.d != out.d || out.c != param.num_output) return Result::kBadArgument;
  const int32_t outFours = (out.c + 3) / 4;
  const auto wide = static_cast<int32_t>(columns);
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output), vulkanTensorOf(op.params[0]),
                vulkanTensorOf(op.params[1]), vulkanTensorOf(op.params[2])})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, output.zeroPoint})
      .words<4>({param.kernel_w, param.kernel_h, param.stride_w, param.stride_h})
      .words<4>({param.dilation_w, param.dilation_h, param.pad_left, param.pad_top})
      .words<4>({param.padByte(), param.bias_term != 0 ? 1 : 0, 0, 0})
      // Every batch item's and depth's output texels.
      .over(VulkanSize{static_cast<uint32_t>((out.w + wide - 1) / wide),
                       static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(out.n * out.d * outFours)});
}

}  // namespace zephyl::nn
