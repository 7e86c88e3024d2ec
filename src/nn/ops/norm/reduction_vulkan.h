// Reductions on Vulkan, in float or half: mean, sum, maximum or minimum over the channels or over
// the rows, the columns or both, which axes the output's size-1 dims name.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/reduction.h"

namespace zephyl::nn {

struct QenN_ReductionVkEnv {
  static constexpr ClassId kClassId = 0x25E;
  using Layer = QenN_ReductionLayer;
  static constexpr char kShader[] = "reduction";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 4> reserved{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

static_assert(sizeof(QenN_ReductionVkEnv) == 36);

}  // namespace zephyl::nn
