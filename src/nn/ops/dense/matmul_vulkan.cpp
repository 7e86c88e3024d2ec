#include "nn/ops/dense/matmul_vulkan.h"

#include <algorithm>

#include "nn/core/net.h"

namespace zephyl::nn {

namespace {

bool hasSlopes(const QenN_MatMulLayer& layer) {
  return Activation(layer.activation) == Activation::kPrelu;
}

}  // namespace

Result QenN_MatMulVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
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
  const int32_t channels = op.output().dims.c;
  slope_channels = 0;
  if (hasSlopes(op.layer)) {
    QENN_TRY(vulkanUploadChannels(op, static_cast<int>(op.params.size()) - 1, channels));
    slope_channels = static_cast<uint32_t>(std::max(channels, 0));
  }
  // A local size with a zero word is asked for again, all three words.
  if (local[0] == 0 || local[1] == 0 || local[2] == 0) {
    const uint32_t depth = static_cast<uint32_t>(std::max((channels + 7) / 8, 1));
    const VulkanSize limited = VulkanLimitLocalSize({32, 32, depth}, vulkanLimits());
    local = {limited.x, limited.y, limited.z};
  }
  return vulkanCreateHeldPipeline(matmul_pipeline, op.net, kShader, op.output().dataType, {},
                                  kBindings, {local[0], local[1], local[2]});
}

void QenN_MatMulVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(matmul_pipeline);
}

// The operands are read by the shader where they are: device memory is never mapped here.
Result QenN_MatMulVkEnv::prepare(const Op<Layer>& op) {
  // A reshape since init may have left operands that do not pair up (the shape rule looks at
  // their rows and columns only), or more channels than the slopes on the device cover.
  const std::optional<MatMulOperands> operands = matMulOperands(op);
  if (!operands) return Result::kBadArgument;
  QENN_TRY(checkMatMul(op, *operands));
  const QenN_Tensor& left = op.input(0);
  const QenN_Tensor& right = op.input(op.inputs.size() > 1 ? 1 : 0);
  const Dims& a = left.dims;
  const Dims& b = right.dims;
  const Dims& out = op.output().dims;
  const bool prelu = hasSlopes(op.layer);
  if (prelu && (out.c < 0 || static_cast<uint32_t>(out.c) > slope_channels)) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The slopes of MatMul are short.");
  }
  VulkanTensor* slopes = prelu ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(matmul_pipeline.get())
      .tensors({vulkanTensorOf(left), vulkanTensorOf(right), vulkanTensorOf(op.output()), slopes})
      .words<4>({a.w, a.h, a.c, a.n})
      .words<4>({b.w, b.h, b.c, b.n})
      .words<4>({out.w, out.h, out.c, out.n})
      .words<4>({static_cast<int32_t>(Activation(op.layer.activation)), prelu ? 1 : 0, 0, 0})
      .over(op.output());
}

}  // namespace zephyl::nn
