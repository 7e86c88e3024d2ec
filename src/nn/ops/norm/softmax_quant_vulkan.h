// Softmax of 8-bit tensors on Vulkan, across the channels of each pixel: the real values'
// exponentials, each over their sum, as codes of the output's scale and zero point. Other axes
// have no form here. The layer's axis is the shader's specialisation option.
#pragma once

#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {

struct QenN_SoftmaxQuantVkEnv {
  static constexpr ClassId kClassId = 0x423;
  using Layer = QenN_SoftmaxLayer;
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  VulkanSize local = {0, 0, 0};  // a zero component: limited from 32 x 32 x 32 at init

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(pipeline); }
  void uninit(const Op<Layer>& /*op*/) { vulkanDestroyHeldPipeline(pipeline); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_SoftmaxQuantVkEnv) == 24);
QENN_ASSERT_OFFSET(QenN_SoftmaxQuantVkEnv, local, 12);

}  // namespace zephyl::nn
