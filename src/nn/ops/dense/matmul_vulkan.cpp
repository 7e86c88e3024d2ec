#include "nn/ops/dense/matmul_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

Result QenN_MatMulVkEnv::init(const Op<Layer>& op) {
  // Constant operands have no form here.
  if (op.layer.order != Layer::Order::kInputs) return Result::kUnsupported;
  const std::optional<MatMulOperands> operands = matMulOperands(op);
  if (!operands) return Result::kBadArgument;
  QENN_TRY(checkMatMul(op, *operands));
  if (operands->left->dims.d != 1 || operands->right->dims.d != 1 || op.output().dims.d != 1) {
    return Result::kUnsupported;
  }
  const Activation activation = op.layer.activation;
  if (activation < Activation::kNone || activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  hasSlopes = activation == Activation::kPrelu ? 1 : 0;
  if (hasSlopes != 0) {
    QENN_TRY(vulkanUploadParam(op, op.params.size() - 1, (op.output().dims.c + 3) / 4));
  }
  return Result::kOk;
}

// The operands are read by the shader where they are: device memory is never mapped here.
Result QenN_MatMulVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& left = op.input(0);
  const QenN_Tensor& right = op.input(op.inputs.size() > 1 ? 1 : 0);
  const Dims& a = left.dims;
  const Dims& b = right.dims;
  const Dims& out = op.output().dims;
  VulkanTensor* slopes = hasSlopes != 0 ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(step)
      .tensors({vulkanTensorOf(left), vulkanTensorOf(right), vulkanTensorOf(op.output()), slopes})
      .words<4>({a.w, a.h, a.c, a.n})
      .words<4>({b.w, b.h, b.c, b.n})
      .words<4>({out.w, out.h, out.c, out.n})
      .words<4>({static_cast<int32_t>(Activation(op.layer.activation)),
                 static_cast<int32_t>(hasSlopes), 0, 0})
      .over(op.output());
}

}  // namespace zephyl::nn
