// Instance normalisation on Vulkan, in float or half: one pipeline stores each channel's mean and
// 1 / sqrt(variance + eps) in a block of the memory context, a second normalises every value
// from them, with the layer's weight, bias and fused activation.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

struct QenN_InstanceNormVkEnv {
  static constexpr ClassId kClassId = 0x344;
  using Layer = QenN_InstanceNormLayer;
  static constexpr char kShader[] = "instancenorm";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kParam,
      VulkanBinding::kParam,        VulkanBinding::kParam,        VulkanBinding::kActivationOut};
  static constexpr char kReduceShader[] = "instancenorm_reduce";
  static constexpr VulkanBinding kReduceBindings[] = {VulkanBinding::kActivationIn,
                                                      VulkanBinding::kActivationOut};
  // The reduction's work-group, which its shader sums over.
  static constexpr VulkanSize kReduceGroup = {8, 8, 1};

  ClassTag tag;
  VkStep reduce;
  VkStep step;
  // The statistics' block while the net is set up; null in a stored image.
  Unaligned<VulkanTensor*> statistics;
  std::array<uint32_t, 36> reserved44{};
  int32_t statisticsBlock = -1;  // mean and scale of each channel: W 2, H 1, C, N
  std::array<uint32_t, 13> reserved192{};

  // The statistics' dims for an output of these dims.
  static Dims statisticsDims(const Dims& out) { return {.n = out.n, .c = out.c, .h = 1, .w = 2}; }

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};

static_assert(sizeof(QenN_InstanceNormVkEnv) == 244);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, statisticsBlock, 188);

}  // namespace zephyl::nn
