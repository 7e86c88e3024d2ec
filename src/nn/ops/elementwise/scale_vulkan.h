// The scale operator on Vulkan, in float or half: x times its channel's scale plus its bias,
// then the fused activation, prelu with the channel's slope. Params, one texel for every four
// channels in the net's precision: scale, bias and, for prelu, the slopes.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/elementwise/scale.h"

namespace zephyl::nn {

struct QenN_ScaleVkEnv {
  static constexpr ClassId kClassId = 0x25D;
  using Layer = QenN_ScaleLayer;
  static constexpr char kShader[] = "scale";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ScaleVkEnv) == 56);

}  // namespace zephyl::nn
