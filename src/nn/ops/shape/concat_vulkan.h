// Concat on Vulkan: one pipeline joins up to five inputs and the layer's constant along W, H, C,
// the batch or (for a single batch item) the depth, then applies the fused activation. The 8-bit
// form requantises each input from its scale and zero point, without a constant or activation.
// Params: the constant's dense elements in the net's precision (no depth slices); the prelu
// slopes, one texel for every four channels.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/shape/concat.h"

namespace zephyl::nn {

namespace vulkan_concat {

inline constexpr int kMaxInputs = 5;
inline constexpr VulkanBinding kBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kActivationIn,
    VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kParam,
    VulkanBinding::kParam,        VulkanBinding::kActivationOut};

Result init(const Op<QenN_ConcatLayer>& op, bool codes);
Result prepare(const Op<QenN_ConcatLayer>& op, VkStep& step);

}  // namespace vulkan_concat

struct QenN_ConcatVkEnv {
  static constexpr ClassId kClassId = 0x25B;
  using Layer = QenN_ConcatLayer;
  static constexpr char kShader[] = "concat";
  static constexpr auto& kBindings = vulkan_concat::kBindings;

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 36> reserved{};

  Result init(const Op<Layer>& op) { return vulkan_concat::init(op, false); }
  Result prepare(const Op<Layer>& op) { return vulkan_concat::prepare(op, step); }
};
static_assert(sizeof(QenN_ConcatVkEnv) == 164);

struct QenN_ConcatQuantVkEnv {
  static constexpr ClassId kClassId = 0x427;
  using Layer = QenN_ConcatLayer;
  static constexpr char kShader[] = "concat_quant";
  static constexpr auto& kBindings = vulkan_concat::kBindings;
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 36> reserved{};

  Result init(const Op<Layer>& op) { return vulkan_concat::init(op, true); }
  Result prepare(const Op<Layer>& op) { return vulkan_concat::prepare(op, step); }
};
static_assert(sizeof(QenN_ConcatQuantVkEnv) == 164);

}  // namespace zephyl::nn
