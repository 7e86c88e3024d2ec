#include "nn/ops/pooling/pooling_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn, VulkanBinding::kActivationOut};

bool coversTheInput(const PoolingOp& op) {
  const Dims& in = op.input().dims;
  return op.layer.window.kernelW == in.w && op.layer.window.kernelH == in.h;
}

}  // namespace

Result QenN_PoolingQuantVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, true));
  QenN_PoolingLayer& layer = op.layer;
  if (poolMaskIsRead(op)) return Result::kUnsupported;
  if (layer.pool_type != PoolType::kMax && layer.pool_type != PoolType::kAverage) {
    return Result::kUnsupported;
  }
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || in.d != out.d) return Result::kBadArgument;
  // The shaders read no border: a pad of any kind, asked for or needed by the windows, is refused,
  // and so a padded layer never becomes global either.
  if (layer.pads.any()) return Result::kUnsupported;
  if (layer.global_pooling == 0 && coversTheInput(op)) layer.global_pooling = 1;
  if (layer.global_pooling == 0) {
    const PoolWindow& window = layer.window;
    if (window.kernelW < 1 || window.kernelH < 1 || window.strideW < 1 || window.strideH < 1) {
      return Result::kBadArgument;
    }
    if (mf_QenN_Pooling_GetPads(op).build.any()) return Result::kUnsupported;
  } else if (out.w != 1 || out.h != 1) {
    return Result::kBadArgument;
  }
  const char* shader = layer.global_pooling != 0 ? "pooling_global_quant" : "pooling_quant";
  return step.create(op.net, shader, QenN_DataType::kUint8, kBindings);
}

Result QenN_PoolingQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const PoolWindow& window = op.layer.window;
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, static_cast<int32_t>(op.layer.pool_type)})
      .words<4>({window.kernelW, window.kernelH, window.strideW, window.strideH})
      .floats<4>({input.scale, static_cast<float>(input.zeroPoint), output.scale,
                  static_cast<float>(output.zeroPoint)})
      // Every batch item's slices, not only the first one's.
      .over(output);
}

}  // namespace zephyl::nn
