// Bilinear resizing on Vulkan, in float or half: rows and columns, and the depth of volumes. The
// shader places its samples by the layer's rule from the ratios that prepare hands it.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/resample/resize_bilinear.h"

namespace zephyl::nn {

struct QenN_ResizeBilinearVkEnv {
  static constexpr ClassId kClassId = 0x25F;
  using Layer = QenN_ResizeBilinearLayer;
  static constexpr char kShader[] = "resizeBilinear";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  uint32_t reserved4 = 0;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  Result init(const Op<Layer>& op) const { return op.layer.checkStoredShape(op); }
  Result prepare(const Op<Layer>& op);
  // Unless the image stores one: 32 x 32 x ceil(C / 8) within the device's limits.
  static VulkanSize localRequest(const Op<Layer>& op) {
    return {32, 32, static_cast<uint32_t>((op.output().dims.c + 7) / 8)};
  }
};

static_assert(sizeof(QenN_ResizeBilinearVkEnv) == 60);
QENN_ASSERT_OFFSET(QenN_ResizeBilinearVkEnv, step, 8);

}  // namespace zephyl::nn
