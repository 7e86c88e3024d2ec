#include "nn/ops/dense/inner_product_quant_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

// The param's bytes into a device buffer of whole words, kept in its data field.
Result uploadBytes(const LayerView& op, int index, uint64_t bytes) {
  QenN_Tensor* param = op.params.find(index);
  if (param == nullptr) return Result::kBadArgument;
  VulkanDestroyTensor(param->dataAs<VulkanTensor>());
  param->data = VulkanCreateTensorFromHost(op.net.at<const std::byte>(param->paramOffset()), bytes,
                                           (bytes + 3) / 4 * 4);
  return param->data.get() != nullptr ? Result::kOk : Result::kNoMemory;
}

uint64_t elementsOf(const Dims& dims) {
  return uint64_t{static_cast<uint32_t>(dims.c)} * static_cast<uint32_t>(dims.h) *
         static_cast<uint32_t>(dims.w);
}

}  // namespace

Result QenN_InnerProductQuantVkEnv::init(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (op.layer.takesWidthAxis(in) || op.layer.activation != Activation::kNone) {
    return Result::kUnsupported;
  }
  if (in.n != out.n || in.d != 1 || out.d != 1) return Result::kBadArgument;
  QENN_TRY(uploadBytes(op, QenN_InnerProductLayer::kWeights, elementsOf(in) * elementsOf(out)));
  if (op.layer.bias_term != 0) {
    QENN_TRY(uploadBytes(op, QenN_InnerProductLayer::kBias, elementsOf(out) * sizeof(int32_t)));
  }
  return Result::kOk;
}

Result QenN_InnerProductQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const QenN_Tensor* weights = op.params.find(QenN_InnerProductLayer::kWeights);
  const bool hasBias = op.layer.bias_term != 0;
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output), vulkanTensorOf(weights),
                hasBias ? vulkanTensorOf(op.params.find(QenN_InnerProductLayer::kBias)) : nullptr})
      .words<4>({in.w, in.h, in.c, in.n})
      .words<4>({out.w, out.h, out.c, output.zeroPoint})
      .words<4>({hasBias ? 1 : 0, op.layer.requant_multiplier,
                 static_cast<int32_t>(op.layer.requant_shift),
                 weights != nullptr ? weights->zeroPoint : 0})
      // Every batch item's output texels.
      .over(output);
}

}  // namespace zephyl::nn
