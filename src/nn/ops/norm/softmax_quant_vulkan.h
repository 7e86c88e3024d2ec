// Softmax of 8-bit tensors on Vulkan, across the channels of each pixel: the real values'
// exponentials, each over their sum, as codes of the output's scale and zero point. Other axes
// have no form here.
#pragma once

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {

struct QenN_SoftmaxQuantVkEnv {
  static constexpr ClassId kClassId = 0x423;
  using Layer = QenN_SoftmaxLayer;
  static constexpr char kShader[] = "softmax_quant";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_SoftmaxQuantVkEnv) == 20);

}  // namespace zephyl::nn
