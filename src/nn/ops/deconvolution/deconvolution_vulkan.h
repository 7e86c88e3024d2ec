// The transposed convolution on Vulkan, for layers of one group: one shader for every window,
// stride, dilation, crop, output padding and activation. Params are packed as for the Vulkan
// convolution: weights as texels of four outputs, bias and slopes as texels of four channels.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/deconvolution/deconvolution.h"

namespace zephyl::nn {

struct QenN_DeConvVkEnv {
  static constexpr ClassId kClassId = 0x345;
  using Layer = QenN_DeconvLayer;
  static constexpr char kShader[] = "deconvolution";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParam,
      VulkanBinding::kParam, VulkanBinding::kParam};

  ClassTag tag;
  VkStep step;
  uint32_t hasBias = 0;
  uint32_t hasSlopes = 0;
  std::array<uint32_t, 4> reserved{};

  // The shader keeps a work-group on one z, whose invocations then read the same weights.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return VkStep::kDefaultLocal; }
  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_DeConvVkEnv) == 44);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, hasBias, 20);

}  // namespace zephyl::nn
