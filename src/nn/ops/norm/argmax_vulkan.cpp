/*
 * Checks the shapes of a Vulkan arg reduction and records its one dispatch over the output, with
 * the axis passed as the first word.
 */
#include "nn/ops/norm/argmax_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {

template <ClassId Id, class LayerType, ArgAxis Mode, bool Largest>
Result ArgVkEnv<Id, LayerType, Mode, Largest>::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Argmax works along W and argmin along C, so N, D and H must come through unchanged.
  if (in.n != out.n || in.d != out.d || in.h != out.h) return Result::kBadArgument;
  // Texels for a channel count, rounded up: 5 channels give (5 + 3) / 4 = 2.
  const auto fours = [](int32_t channels) { return (channels + 3) / 4; };
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())})
      .template words<9>({static_cast<int32_t>(Mode), in.w, in.h, fours(in.c), out.w, out.h,
                          fours(out.c), out.n * out.d, in.c})
      .over(op.output());
}

template struct ArgVkEnv<0x39A, QenN_ArgmaxLayer, ArgAxis::kWidth, true>;
template struct ArgVkEnv<0x39B, QenN_ArgminLayer, ArgAxis::kChannels, false>;

}  // namespace zephyl::nn
