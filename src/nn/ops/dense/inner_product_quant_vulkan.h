// The 8-bit inner product on Vulkan, in the form that flattens each input item: every output
// value is the requantised sum over the whole item, by the layer's one multiplier and shift and
// the weights' one zero point. The width-axis form has none here.
#pragma once

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/dense/inner_product.h"

namespace zephyl::nn {

struct QenN_InnerProductQuantVkEnv {
  static constexpr ClassId kClassId = 0x422;
  using Layer = QenN_InnerProductLayer;
  static constexpr char kShader[] = "innerproduct_quant";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut,
                                                VulkanBinding::kParam, VulkanBinding::kParam};
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_InnerProductQuantVkEnv) == 20);

}  // namespace zephyl::nn
