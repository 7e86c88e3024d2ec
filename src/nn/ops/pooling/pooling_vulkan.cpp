#include "nn/ops/pooling/pooling_vulkan.h"

#include <array>
#include <span>

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn, VulkanBinding::kActivationOut};

bool coversTheInput(const PoolingOp& op) {
  const Dims& in = op.input().dims;
  return op.layer.window.kernelW == in.w && op.layer.window.kernelH == in.h;
}

// What both forms refuse, before the window is looked at.
Result checkLayer(const Op<QenN_PoolingLayer>& op, bool codes) {
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, codes));
  const QenN_PoolingLayer& layer = op.layer;
  if (poolMaskIsRead(op)) return Result::kUnsupported;
  if (layer.pool_type != PoolType::kMax && layer.pool_type != PoolType::kAverage) {
    return Result::kUnsupported;
  }
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || in.d != out.d) return Result::kBadArgument;
  return Result::kOk;
}

bool hasWindows(const PoolWindow& window) {
  return window.kernelW >= 1 && window.kernelH >= 1 && window.strideW >= 1 && window.strideH >= 1;
}

}  // namespace

Result QenN_PoolingVkEnv::init(const Op<Layer>& op) {
  QENN_TRY(checkLayer(op, false));
  QenN_PoolingLayer& layer = op.layer;
  // A padded window of the input's size still has borders to read, so it stays windowed.
  const bool padded = layer.pads.any();
  if (layer.global_pooling == 0 && !padded && coversTheInput(op)) layer.global_pooling = 1;
  const bool global = layer.global_pooling != 0 && !padded;
  if (global) {
    if (op.output().dims.w != 1 || op.output().dims.h != 1) return Result::kBadArgument;
  } else {
    if (!hasWindows(layer.window)) return Result::kBadArgument;
    const PoolPads pads = mf_QenN_Pooling_GetPads(op);
    // The border starts at the layer's own top and left pads, which cannot be negative.
    if (pads.build.top < 0 || pads.build.left < 0) return Result::kBadArgument;
    // The shader's mean divides by every cell of the window inside the input and its border.
    if (layer.pool_type == PoolType::kAverage && pads.counted != pads.build) {
      return Result::kUnsupported;
    }
  }
  return step.create(op.net, global ? "pooling_global" : "pooling", op.output().dataType,
                     kBindings);
}

Result QenN_PoolingVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const PoolWindow& window = op.layer.window;
  const Pads pads = op.layer.global_pooling != 0 && !op.layer.pads.any()
                        ? Pads{}
                        : mf_QenN_Pooling_GetPads(op).build;
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, static_cast<int32_t>(op.layer.pool_type)})
      .words<4>({window.kernelW, window.kernelH, window.strideW, window.strideH})
      .words<4>({pads.left, pads.top, pads.right, pads.bottom})
      .floats<1>({op.layer.pad_value})
      // Every batch item's slices: N ceil(C / 4) deep.
      .over(output);
}

Result QenN_PoolingQuantVkEnv::init(const Op<Layer>& op) {
  QENN_TRY(checkLayer(op, true));
  QenN_PoolingLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  // The shaders read no border: a pad of any kind, asked for or needed by the windows, is refused,
  // and so a padded layer never becomes global either.
  if (layer.pads.any()) return Result::kUnsupported;
  if (layer.global_pooling == 0 && coversTheInput(op)) layer.global_pooling = 1;
  if (layer.global_pooling == 0) {
    if (!hasWindows(layer.window)) return Result::kBadArgument;
    if (mf_QenN_Pooling_GetPads(op).build.any()) return Result::kUnsupported;
  } else if (out.w != 1 || out.h != 1) {
    return Result::kBadArgument;
  }
  const bool global = layer.global_pooling != 0;
  const PoolWindow& window = layer.window;
  const auto type = static_cast<uint32_t>(layer.pool_type);
  const std::array<uint32_t, 7> windowed = {type,
                                            static_cast<uint32_t>(window.kernelW),
                                            static_cast<uint32_t>(window.kernelH),
                                            static_cast<uint32_t>(window.strideW),
                                            static_cast<uint32_t>(window.strideH),
                                            0,
                                            0};
  const std::span<const uint32_t> options =
      global ? std::span<const uint32_t>(windowed).first(1) : std::span<const uint32_t>(windowed);
  if (local.x == 0 || local.y == 0 || local.z == 0) {
    local = VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
  }
  return vulkanCreateHeldPipeline(pipeline, op.net,
                                  global ? "pooling_global_quant" : "pooling_quant",
                                  QenN_DataType::kUint8, options, kBindings, local);
}

Result QenN_PoolingQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const int32_t inSlices = (in.c + 3) / 4 * in.n * in.d;
  const int32_t outSlices = (out.c + 3) / 4 * out.n * out.d;
  return VkArguments(pipeline.get())
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<5>({3, in.w, in.h, inSlices, in.h * in.w})
      .words<5>({3, out.w, out.h, outSlices, out.h * out.w})
      .words<2>({input.zeroPoint, output.zeroPoint})
      .floats<2>({input.scale, output.scale})
      .words<1>({out.c})
      // Every batch item's slices, not only the first one's.
      .over(VulkanSize{static_cast<uint32_t>(out.w), static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(outSlices)});
}

}  // namespace zephyl::nn
