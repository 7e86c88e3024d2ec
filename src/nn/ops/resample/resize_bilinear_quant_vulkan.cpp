/*
 * Resizes 8-bit tensors on Vulkan: init validates the op and creates the pipeline, and prepare
 * records the tensors, sizes, ratios and quantisation values for it. The pipeline that init leaves
 * in the env is what prepare binds, so init has to succeed first.
 */
#include "nn/ops/resample/resize_bilinear_quant_vulkan.h"

#include <array>

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

// An empty side has no ratio and nothing to write.
bool hasExtent(const Dims& dims) { return dims.w >= 1 && dims.h >= 1 && dims.d >= 1; }

}  // namespace

Result QenN_ResizeBilinearQuantVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, true));
  QENN_TRY(op.layer.checkStoredShape(op));
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || !hasExtent(in) || !hasExtent(out)) {
    return Result::kBadArgument;
  }
  // One zero component replaces all three. With 20 output channels the request is 32 x 32 x 3,
  // since (20 + 7) / 8 is 3, before the device limits apply.
  if (local.x == 0 || local.y == 0 || local.z == 0) {
    local = VulkanLimitLocalSize({32, 32, static_cast<uint32_t>((out.c + 7) / 8)}, vulkanLimits());
  }
  // The flag is fixed into the pipeline here and prepare does not pass it, so changing it later
  // needs a new pipeline.
  const std::array<uint32_t, 1> options = {op.layer.iHalfPixel};
  return vulkanCreateHeldPipeline(pipeline, op.net, "resizeBilinear_quant", QenN_DataType::kUint8,
                                  options, kBindings, local);
}

Result QenN_ResizeBilinearQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ResizeBilinearLayer& layer = op.layer;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  // The dims are read afresh here, and the ratios below divide by them, so init's test is
  // repeated.
  if (in.n != out.n || in.c != out.c || !hasExtent(in) || !hasExtent(out)) {
    return Result::kBadArgument;
  }
  return VkArguments(pipeline.get())
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<5>({in.w, in.h, in.d, in.c, in.h * in.w})
      .words<5>({out.w, out.h, out.d, out.c, out.h * out.w})
      .floats<3>({layer.ratio(in.w, out.w), layer.ratio(in.h, out.h), layer.ratio(in.d, out.d)})
      .words<2>({input.zeroPoint, output.zeroPoint})
      .floats<2>({input.scale, output.scale})
      .words<1>({out.n})
      // Every batch item's and depth's slices.
      .over(output);
}

}  // namespace zephyl::nn
