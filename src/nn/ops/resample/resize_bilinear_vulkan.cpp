/*
 * Checks that the tensors can be resized into each other, then hands the Vulkan step their sizes,
 * the three axis ratios and the layer's half-pixel choice.
 */
#include "nn/ops/resample/resize_bilinear_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

Result QenN_ResizeBilinearVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ResizeBilinearLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c) return Result::kBadArgument;
  // An empty side has no ratio and nothing to write.
  if (in.w < 1 || in.h < 1 || in.d < 1 || out.w < 1 || out.h < 1 || out.d < 1) {
    return Result::kBadArgument;
  }
  // The half-pixel flag travels as an argument reduced to 0 or 1, so a stored 5 reaches the shader
  // as 1.
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())})
      .words<5>({in.w, in.h, in.d, in.c, in.h * in.w})
      .words<5>({out.w, out.h, out.d, out.c, out.h * out.w})
      .floats<3>({layer.ratio(in.w, out.w), layer.ratio(in.h, out.h), layer.ratio(in.d, out.d)})
      .words<2>({out.n, static_cast<int32_t>(layer.iHalfPixel != 0 ? 1 : 0)})
      .over(op.output());
}

}  // namespace zephyl::nn
