#include "nn/ops/elementwise/eltwise_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn::vulkan_eltwise {
namespace {

// W, H, C and batch (N times D), as the shader takes them.
std::array<int32_t, 4> sizeWords(const Dims& dims) {
  return {dims.w, dims.h, dims.c, dims.n * dims.d};
}

// Each side and the batch equal the output's or are 1; the channels equal the output's or divide
// them, so that every output channel has one operand channel.
bool spreads(const Dims& operand, const Dims& output) {
  const auto fits = [](int32_t own, int32_t full) { return own == full || own == 1; };
  return fits(operand.w, output.w) && fits(operand.h, output.h) &&
         fits(operand.n * operand.d, output.n * output.d) && operand.c >= 1 &&
         output.c % operand.c == 0;
}

}  // namespace

Result init(const Op<QenN_EltwiseLayer>& op, bool codes) {
  const QenN_EltwiseLayer& layer = op.layer;
  // The shader combines two operands: a third would be left out of the result.
  if (op.inputs.size() != 2 || !layer.hasKnownOperation()) return Result::kUnsupported;
  const bool prelu = layer.activation == Activation::kPrelu;
  if (layer.activation < Activation::kNone || layer.activation > Activation::kPrelu ||
      (codes && prelu)) {
    return Result::kUnsupported;
  }
  if (!prelu) return Result::kOk;
  const int32_t channels = op.output().dims.c;
  const QenN_Tensor* slopes = op.params.find(0);
  if (slopes == nullptr || slopes->dims.elements() < channels) return Result::kBadArgument;
  return vulkanUploadChannels(op, 0, channels);
}

Result prepare(const Op<QenN_EltwiseLayer>& op, VkStep& step) {
  const QenN_Tensor& first = op.input(0);
  const QenN_Tensor& second = op.input(1);
  const QenN_Tensor& output = op.output();
  if (!spreads(first.dims, output.dims) || !spreads(second.dims, output.dims)) {
    return Result::kShapeMismatch;
  }
  const bool prelu = op.layer.activation == Activation::kPrelu;
  // Init sent the slopes for its channels; a reshape may have brought more.
  if (prelu) QENN_TRY(vulkanCheckUploadedChannels(op.params.find(0), output.dims.c));
  const auto operation = static_cast<int32_t>(op.layer.operation);
  // Read by the 8-bit form only.
  const auto zero = [](const QenN_Tensor& t) { return static_cast<float>(t.zeroPoint); };
  return VkArguments(step)
      .tensors({vulkanTensorOf(first), vulkanTensorOf(second),
                prelu ? vulkanTensorOf(op.params.find(0)) : nullptr, vulkanTensorOf(output)})
      .words(sizeWords(output.dims))
      .words(sizeWords(first.dims))
      .words(sizeWords(second.dims))
      .words<4>({operation, static_cast<int32_t>(op.layer.activation), 0, 0})
      .floats<4>({first.scale, zero(first), second.scale, zero(second)})
      .floats<4>({output.scale, zero(output), 0.0F, 0.0F})
      .over(output);
}

}  // namespace zephyl::nn::vulkan_eltwise
