// Instance normalisation on Vulkan, in float or half: one pipeline stores each channel's mean and
// 1 / sqrt(variance + eps) in a block of the memory context, a second normalises every value
// from them, with the layer's weight, bias and fused activation.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

// The statistics pass that the normalisations share: it fills a planned block (W 2, H 1, C, N)
// with each channel's mean and 1 / sqrt(variance + eps).
struct VkPlaneStatistics {
  static constexpr char kShader[] = "instancenorm_reduce";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};
  // The reduction's work-group, which its shader sums over.
  static constexpr VulkanSize kGroup = {8, 8, 1};

  static Dims dimsFor(const Dims& out) { return {.n = out.n, .c = out.c, .h = 1, .w = 2}; }

  // Finds the block's tensor and creates the pipeline; kBadArgument for a block that is missing.
  static Result init(const LayerView& op, int32_t block, VkStep& reduce,
                     Unaligned<VulkanTensor*>& tensor);
  // Records the pass over `source`, of these dims, after checking that the block still holds it.
  static Result record(const LayerView& op, int32_t block, VkStep& reduce, VulkanTensor* tensor,
                       VulkanTensor* source, const Dims& dims, float eps);
};

struct QenN_InstanceNormVkEnv {
  static constexpr ClassId kClassId = 0x344;
  using Layer = QenN_InstanceNormLayer;
  static constexpr char kShader[] = "instancenorm";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kParam,
      VulkanBinding::kParam,        VulkanBinding::kParam,        VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep reduce;
  VkStep step;
  // The statistics' block while the net is set up; null in a stored image.
  Unaligned<VulkanTensor*> statistics;
  std::array<uint32_t, 36> reserved44{};
  int32_t statisticsBlock = -1;  // mean and scale of each channel: W 2, H 1, C, N
  std::array<uint32_t, 13> reserved192{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};

static_assert(sizeof(QenN_InstanceNormVkEnv) == 244);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, statisticsBlock, 188);

// act((normalised x * weight + bias) * a + b) for inputs x, a and b of one shape, from the same
// statistics. Weight and bias are always there (1 and 0 when the layer has none).
struct QenN_InstanceNormMadVkEnv {
  static constexpr ClassId kClassId = 0x409;
  using Layer = QenN_InstanceNormMadLayer;
  static constexpr char kShader[] = "mad_in";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kActivationIn,
      VulkanBinding::kActivationIn, VulkanBinding::kParam,        VulkanBinding::kParam,
      VulkanBinding::kParam,        VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep reduce;
  VkStep step;
  Unaligned<VulkanTensor*> statistics;
  std::array<uint32_t, 14> reserved44{};
  int32_t statisticsBlock = -1;
  std::array<uint32_t, 8> reserved104{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};

static_assert(sizeof(QenN_InstanceNormMadVkEnv) == 136);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, statisticsBlock, 100);

}  // namespace zephyl::nn
