// Convolution on Vulkan: one shader for every window, stride, dilation, pad type and activation,
// for layers of one group and for those whose groups have one input channel each (depthwise and
// its multiples). Weights come packed as texels of four outputs (see the shader), bias and slopes
// as texels of four channels, all in the net's precision.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvVkEnv {
  static constexpr ClassId kClassId = 0x256;
  using Layer = QenN_ConvLayer;
  static constexpr char kShader[] = "convolution";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParam,
      VulkanBinding::kParam, VulkanBinding::kParam};

  ClassTag tag;
  VkStep step;
  uint32_t hasBias = 0;
  uint32_t hasSlopes = 0;
  std::array<uint32_t, 4> reserved{};

  // Texels of the packed params of a layer with these shapes.
  static int64_t weightTexels(const QenN_ConvParam& param, int inputChannels);
  static int64_t channelTexels(const QenN_ConvParam& param) { return (param.num_output + 3) / 4; }

  // The shader keeps a work-group on one z, whose invocations then read the same weights.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return VkStep::kDefaultLocal; }
  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_ConvVkEnv) == 44);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, hasBias, 20);

}  // namespace zephyl::nn
