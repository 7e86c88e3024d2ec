// Nearest-neighbour resizing on Vulkan, in float or half, by the layer's index rule; the shader
// gets the ratios that the CPU computes.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/resample/resize_nearest.h"

namespace zephyl::nn {

struct QenN_ResizeNearestNeighborVkEnv {
  static constexpr ClassId kClassId = 0x346;
  using Layer = QenN_ResizeNearestNeighborLayer;
  static constexpr char kShader[] = "resize_nearest_neighbor";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  Result init(const Op<Layer>& op) const { return op.layer.checkStoredShape(op); }
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_ResizeNearestNeighborVkEnv) == 56);

}  // namespace zephyl::nn
