// Bilinear resizing of 8-bit tensors on Vulkan: each output code is the requantised blend of the
// four nearest input values, in real terms. The sampling positions follow the layer's
// align-corners and half-pixel flags as the float forms do. Depth is carried through, not resized.
#pragma once

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/resample/resize_bilinear.h"

namespace zephyl::nn {

struct QenN_ResizeBilinearQuantVkEnv {
  static constexpr ClassId kClassId = 0x428;
  using Layer = QenN_ResizeBilinearLayer;
  static constexpr char kShader[] = "resizeBilinear_quant";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_ResizeBilinearQuantVkEnv) == 20);

}  // namespace zephyl::nn
