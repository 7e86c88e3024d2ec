// Bilinear resizing of 8-bit tensors on Vulkan: each output code is the requantised blend of the
// nearest input values, in real terms, linear along the depth as well. The sampling positions
// follow the layer's align-corners and half-pixel flags as the float forms do; the half-pixel
// flag is the shader's specialisation option.
#pragma once

#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/resample/resize_bilinear.h"

namespace zephyl::nn {

struct QenN_ResizeBilinearQuantVkEnv {
  static constexpr ClassId kClassId = 0x428;
  using Layer = QenN_ResizeBilinearLayer;
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  VulkanSize local = {0, 0, 0};  // a zero component: limited from 32 x 32 x (C + 7) / 8 at init

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(pipeline); }
  void uninit(const Op<Layer>& /*op*/) { vulkanDestroyHeldPipeline(pipeline); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_ResizeBilinearQuantVkEnv) == 24);
QENN_ASSERT_OFFSET(QenN_ResizeBilinearQuantVkEnv, local, 12);

}  // namespace zephyl::nn
