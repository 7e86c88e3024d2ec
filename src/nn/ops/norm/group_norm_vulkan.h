// Group normalisation on Vulkan, in float or half, in four passes over three blocks of the memory
// context: the mean of each group into the first, every squared difference from it into the second
// (of the input's shape), their sum over each group (the variance) into the third, then each value
// normalised with its group's two statistics, scaled and shifted by the channel's weight and bias
// and activated. Groups must hold a multiple of four channels, so that no texel spans two groups.
//
// The statistic blocks hold one value per batch item and group, four groups a texel (N, G, 1, 1).
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/group_norm_vulkan_plan.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

struct QenN_GroupNormVkEnv {
  static constexpr ClassId kClassId = 0x39F;
  using Layer = QenN_GroupNormLayer;
  static constexpr char kChannelError[] = "Unsupported channel size";

  // The four passes in the order they run.
  enum Pass : uint8_t { kReduceMean, kSubMeanSquare, kReduceSquare, kNormalise, kPasses };

  ClassTag tag;
  std::array<Unaligned<VulkanPipeline*>, kPasses> pipelines{};
  Unaligned<VulkanTensor*> means;  // the blocks' tensors while the net is set up
  Unaligned<VulkanTensor*> squares;
  Unaligned<VulkanTensor*> variances;
  std::array<uint32_t, 4> reserved60{};
  std::array<VulkanSize, kPasses> extents{};
  std::array<VulkanSize, kPasses> locals{};
  std::array<uint32_t, kPasses> stored{};  // nonzero: that pass's extent and local size are kept
  QenN_GroupNormVkBlocks blocks;
  std::array<uint32_t, 11> reserved200{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  auto runWords() { return std::tie(pipelines, means, squares, variances); }
  void uninit(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }

  // The statistics' dims: one value per batch item and group.
  static Dims statisticDims(const Dims& in, uint32_t groups) {
    return {.n = in.n, .c = static_cast<int32_t>(groups), .h = 1, .w = 1};
  }

 private:
  // The extents of the passes over `out`: the group passes one work-group for each four groups.
  static std::array<VulkanSize, kPasses> extentsFor(const Dims& out, uint32_t groups);
  // The extents and local sizes that the image does not store.
  void chooseSizes(const Dims& out, uint32_t groups);
};

static_assert(sizeof(QenN_GroupNormVkEnv) == 244);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, pipelines, 4);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, means, 36);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, squares, 44);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, variances, 52);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, extents, 76);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, locals, 124);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, stored, 172);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, blocks, 188);
QENN_ASSERT_OFFSET(QenN_GroupNormVkEnv, reserved200, 200);

}  // namespace zephyl::nn
