// Reductions on Vulkan, in float or half: mean, sum, maximum or minimum over the channels or over
// the rows, the columns or both, which axes the output's size-1 dims name. The type and the axes
// are the shader's specialisation options.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/reduction.h"

namespace zephyl::nn {

struct QenN_ReductionVkEnv {
  static constexpr ClassId kClassId = 0x25E;
  using Layer = QenN_ReductionLayer;
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  VulkanSize local = {0, 0, 0};  // a zero component: chosen for the output's extent at init
  std::array<uint32_t, 8> reserved{};

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(pipeline); }
  void uninit(const Op<Layer>& /*op*/) { vulkanDestroyHeldPipeline(pipeline); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_ReductionVkEnv) == 56);
QENN_ASSERT_OFFSET(QenN_ReductionVkEnv, pipeline, 4);
QENN_ASSERT_OFFSET(QenN_ReductionVkEnv, local, 12);
QENN_ASSERT_OFFSET(QenN_ReductionVkEnv, reserved, 24);

}  // namespace zephyl::nn
