// The 8-bit convolution on Vulkan, for one group or depthwise layers (one input and one output
// channel to each group), without a fused activation. Sums of codes times weights are exact and
// become output codes by the layer's fixed-point multipliers and shifts, one of each for every
// output channel. Pads take the layer's pad code.
//
// Params, as the writer stores them: the weight bytes [output][input of the group][row][column];
// the int32 bias of each output channel, with the input's zero point folded in; and for each
// output channel its multiplier, shift and weight zero point as three int32.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvQuantVkEnv {
  static constexpr ClassId kClassId = 0x41e;
  using Layer = QenN_ConvLayer;
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParam,
      VulkanBinding::kParam, VulkanBinding::kParam};

  ClassTag tag;
  VkStep step;
  uint32_t columns = 1;  // output pixels of a row that one invocation computes
  std::array<uint32_t, 5> reserved{};

  // The shader for this layer, or null for a grouping that has none. A depthwise layer takes the
  // depthwise one whatever its kernel.
  static const char* shaderFor(const QenN_ConvParam& param, int inputChannels);

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { step.destroy(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_ConvQuantVkEnv) == 44);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, columns, 20);

}  // namespace zephyl::nn
