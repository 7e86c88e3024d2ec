// The float matrix product of two activations on Vulkan, channel by channel, with the layer's
// activation (prelu slopes are the last param, texels of four channels). Only operands that are
// both inputs have a form here; the vector forms have none.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/dense/matmul.h"

namespace zephyl::nn {

struct QenN_MatMulVkEnv {
  static constexpr ClassId kClassId = 0x3b1;
  using Layer = QenN_MatMulLayer;
  static constexpr char kShader[] = "matmul";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kActivationOut,
      VulkanBinding::kParam};

  ClassTag tag;
  VkStep step;
  uint32_t hasSlopes = 0;
  std::array<uint32_t, 8> reserved{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_MatMulVkEnv) == 56);
QENN_ASSERT_OFFSET(QenN_MatMulVkEnv, hasSlopes, 20);

}  // namespace zephyl::nn
