/*
 * Records the dispatch for both directions through one helper, so the two shaders receive
 * identical arguments in identical order. The direction lies in the shader alone: mean and scale
 * are passed as the layer stores them.
 */
#include "nn/ops/norm/normalize_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

Result record(VkStep& step, const LayerView& op, const std::array<float, kNormalizeChannels>& mean,
              const std::array<float, kNormalizeChannels>& scale) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Each output pixel reads the same pixel of the input, whose channels the layer's four values
  // cover.
  if (in != out || out.c > kNormalizeChannels) return Result::kBadArgument;
  VkArguments arguments(step);
  arguments.tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())});
  // Channels are rounded up to groups of four, so 3 channels give 1 group; the exact count follows
  // after the scales.
  return arguments.words<4>({out.w, out.h, (out.c + 3) / 4, out.n * out.d})
      .floats<4>({mean[0], mean[1], mean[2], mean[3]})
      .floats<4>({scale[0], scale[1], scale[2], scale[3]})
      .words<1>({out.c})
      .over(op.output());
}

}  // namespace

template <class Layer, ClassId Id, size_t Size, const char* Shader>
Result NormalizeVkEnv<Layer, Id, Size, Shader>::prepare(const Op<Layer>& op) {
  return record(step, op, op.layer.mean, op.layer.scale);
}

// The template's body is visible only here, so each layer and shader pair needs an instantiation.
template struct NormalizeVkEnv<QenN_NormalizeLayer, 0x392, 168, kNormalizeShader>;
template struct NormalizeVkEnv<QenN_UnnormalizeLayer, 0x393, 72, kUnnormalizeShader>;

}  // namespace zephyl::nn
