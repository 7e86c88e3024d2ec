// The element-wise operator on Vulkan: two inputs, in float or half, or as 8-bit codes that the
// shader turns into real values with each tensor's scale and zero point. An operand has the
// output's size or spreads along a side, the batch or the channels (see eltwise.glsl); a layer
// of another number of inputs, or of an operation but sum, product and maximum, is not offered.
// Params: the prelu slopes, one texel for every four channels, in the net's precision.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/elementwise/eltwise.h"

namespace zephyl::nn {

namespace vulkan_eltwise {

inline constexpr VulkanBinding kBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kParamByLayout,
    VulkanBinding::kActivationOut};

// The checks of both forms, and the upload of the slopes.
Result init(const Op<QenN_EltwiseLayer>& op, bool codes);
// Records the dispatch, with the tensors' scales and zero points that the 8-bit form reads.
Result prepare(const Op<QenN_EltwiseLayer>& op, VkStep& step);

}  // namespace vulkan_eltwise

struct QenN_EltwiseVkEnv {
  static constexpr ClassId kClassId = 0x25A;
  using Layer = QenN_EltwiseLayer;
  static constexpr char kShader[] = "eltwise";
  static constexpr auto& kBindings = vulkan_eltwise::kBindings;

  ClassTag tag;
  VkStep step;
  uint32_t reserved = 0;

  Result init(const Op<Layer>& op) { return vulkan_eltwise::init(op, false); }
  Result prepare(const Op<Layer>& op) { return vulkan_eltwise::prepare(op, step); }
};
static_assert(sizeof(QenN_EltwiseVkEnv) == 24);

struct QenN_EltwiseQuantVkEnv {
  static constexpr ClassId kClassId = 0x41F;
  using Layer = QenN_EltwiseLayer;
  static constexpr char kShader[] = "eltwise_quant";
  static constexpr auto& kBindings = vulkan_eltwise::kBindings;
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;
  uint32_t reserved = 0;

  Result init(const Op<Layer>& op) { return vulkan_eltwise::init(op, true); }
  Result prepare(const Op<Layer>& op) { return vulkan_eltwise::prepare(op, step); }
};
static_assert(sizeof(QenN_EltwiseQuantVkEnv) == 24);

}  // namespace zephyl::nn
