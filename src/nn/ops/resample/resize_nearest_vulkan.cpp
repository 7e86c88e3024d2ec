/*
 * Validates the dims of a Vulkan nearest-neighbour resize and passes the step its sizes, mode and
 * ratios.
 */
#include "nn/ops/resample/resize_nearest_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

Result QenN_ResizeNearestNeighborVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ResizeNearestNeighborLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || in.d != out.d) return Result::kBadArgument;
  // An empty side has no ratio.
  if (in.w < 1 || in.h < 1 || out.w < 1 || out.h < 1) return Result::kBadArgument;
  // Batch and depth are folded into one count, so 2 items of depth 3 go in as 6. This relies on
  // both being equal in input and output, as checked above.
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())})
      .words<7>({in.w, in.h, out.w, out.h, out.c, out.n * out.d, static_cast<int32_t>(layer.mode)})
      .floats<2>({layer.ratio(in.w, out.w), layer.ratio(in.h, out.h)})
      .words<2>({0, 0})
      .over(op.output());
}

}  // namespace zephyl::nn
