#include "nn/ops/resample/resize_bilinear_quant_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

// Input positions per output position along one axis: with aligned corners the end pixels meet.
float ratioOf(bool alignCorners, int from, int to) {
  if (alignCorners && to > 1) return static_cast<float>(from - 1) / static_cast<float>(to - 1);
  return static_cast<float>(from) / static_cast<float>(to);
}

}  // namespace

Result QenN_ResizeBilinearQuantVkEnv::init(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c) return Result::kBadArgument;
  if (in.d != out.d) return Result::kUnsupported;  // depth is not resized here
  if (out.w < 1 || out.h < 1 || in.w < 1 || in.h < 1) return Result::kBadArgument;
  return Result::kOk;
}

Result QenN_ResizeBilinearQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  const bool align = op.layer.iAlignCorners != 0;
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, op.layer.iHalfPixel != 0 ? 1 : 0})
      .floats<4>({ratioOf(align, in.w, out.w), ratioOf(align, in.h, out.h), 0.0F, 0.0F})
      .floats<4>({input.scale, static_cast<float>(input.zeroPoint), output.scale,
                  static_cast<float>(output.zeroPoint)})
      // Every batch item's and depth's slices.
      .over(output);
}

}  // namespace zephyl::nn
