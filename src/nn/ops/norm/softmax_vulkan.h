// Softmax on Vulkan, in float or half, along the channels, the rows or the columns. One shader
// walks each line of the axis; every batch item and depth slice gets its own lines.
#pragma once

#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {

struct QenN_SoftmaxVkEnv {
  static constexpr ClassId kClassId = 0x259;
  using Layer = QenN_SoftmaxLayer;
  static constexpr char kShader[] = "softmax";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  uint32_t reserved = 0;

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  // Unless the image stores one: 32 x 32 x 32 within the device's limits.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return {32, 32, 32}; }
};

static_assert(sizeof(QenN_SoftmaxVkEnv) == 24);

}  // namespace zephyl::nn
