// The arg reductions on Vulkan, in float or half: argmax along each row and argmin along the
// channels, the index written as a number in the output's precision. One shader source serves
// both, and every batch item and depth slice.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/argmax.h"

namespace zephyl::nn {

template <ClassId Id, class LayerType, ArgAxis Mode, bool Largest>
struct ArgVkEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = LayerType;
  static constexpr char kShader[] = {'a', 'r', 'g', 'm', Largest ? 'a' : 'i', Largest ? 'x' : 'n',
                                     '\0'};
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  // Only the one axis of each has a path.
  Result init(const Op<Layer>& op) const {
    return op.layer.mode == Mode ? Result::kOk : Result::kUnsupported;
  }
  Result prepare(const Op<Layer>& op);
  // Unless the image stores one: 32 x 32 x 32 within the device's limits.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return {32, 32, 32}; }
};

using QenN_ArgmaxVkEnv = ArgVkEnv<0x39A, QenN_ArgmaxLayer, ArgAxis::kWidth, true>;
using QenN_ArgMinVkEnv = ArgVkEnv<0x39B, QenN_ArgminLayer, ArgAxis::kChannels, false>;
static_assert(sizeof(QenN_ArgmaxVkEnv) == 56);

}  // namespace zephyl::nn
