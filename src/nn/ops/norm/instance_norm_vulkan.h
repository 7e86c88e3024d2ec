// Instance normalisation on Vulkan, in float or half: one pipeline stores each channel's mean and
// 1 / sqrt(variance + eps) in two blocks of the memory context, a second normalises every value
// from them, with the layer's weight, bias and fused activation, which with the layer's param mode
// are the normalisation's specialisation options.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

// Init sends the affine weight and bias, and the slopes of a fused PReLU (the last param), for
// the channels it sees; a prepare after a reshape that brought more is refused with 2.
Result vulkanCheckNormParamsSent(const LayerView& op, bool affine, bool prelu, int64_t channels);

// The statistics pass that the normalisations share: one work-group for each four channels of a
// batch item stores their means in one planned block and 1 / sqrt(variance + eps) in another, each
// of one texel a slice (N, C, 1, 1).
struct VkPlaneStatistics {
  static constexpr char kShader[] = "instancenorm_reduce";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kActivationOut};

  static Dims dimsFor(const Dims& out) { return {.n = out.n, .c = out.c, .h = 1, .w = 1}; }

  // What a normalisation keeps of the pass; its layout is each record's own.
  struct Fields {
    Unaligned<VulkanPipeline*>& pipeline;
    Unaligned<VulkanTensor*>& means;
    Unaligned<VulkanTensor*>& scales;
    VulkanSize& extent;
    VulkanSize& local;
    uint32_t stored;  // nonzero: the local size and extent are the image's, the extent widened
    int32_t meansBlock;
    int32_t scalesBlock;
  };

  // Finds both blocks' tensors and creates the pipeline; kBadArgument for a block that is
  // missing or too small.
  static Result init(const LayerView& op, const Fields& fields);
  // The eleven words that both passes of a normalisation take, then the channel count.
  static VkArguments& pushWords(VkArguments& arguments, const Dims& in, const Dims& out, float eps);
  // Records the pass over the first input after checking that the blocks still hold it.
  static Result record(const LayerView& op, const Fields& fields, float eps);
  // The extent and local size of a normalisation over `out`, unless the image stores them.
  static void sizeNormalisation(const Dims& out, uint32_t stored, VulkanSize& extent,
                                VulkanSize& local);
};

struct QenN_InstanceNormVkEnv {
  static constexpr ClassId kClassId = 0x344;
  using Layer = QenN_InstanceNormLayer;
  // Source, means, scales, weight, bias, output, then the slopes (the bias again without prelu).
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn,
      VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout, VulkanBinding::kActivationOut,
      VulkanBinding::kParamByLayout};

  ClassTag tag;
  Unaligned<VulkanPipeline*> reduce;
  Unaligned<VulkanPipeline*> main;
  std::array<uint32_t, 4> reserved20{};
  // The blocks' tensors while the net is set up; null in a stored image. The second is planned
  // with the input's dims and looked up, but no pass uses it.
  Unaligned<VulkanTensor*> means;
  Unaligned<VulkanTensor*> planes;
  Unaligned<VulkanTensor*> scales;
  std::array<uint32_t, 4> reserved60{};
  VulkanSize reduceExtent;
  VulkanSize mainExtent;
  std::array<uint32_t, 6> reserved100{};
  VulkanSize reduceLocal;
  VulkanSize mainLocal;
  std::array<uint32_t, 6> reserved148{};
  uint32_t reduceStored = 0;  // nonzero: the reduction's local size and extent are kept
  uint32_t mainStored = 0;    // the same for the normalisation
  std::array<uint32_t, 2> reserved180{};
  int32_t meansBlock = -1;   // blocks of the memory context: (N, C, 1, 1)
  int32_t planesBlock = -1;  // (N, C, H, W)
  int32_t scalesBlock = -1;  // (N, C, 1, 1)
  std::array<uint32_t, 11> reserved200{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
  auto runWords() { return std::tie(reduce, main, means, planes, scales); }
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }

 private:
  VkPlaneStatistics::Fields statistics();
};

static_assert(sizeof(QenN_InstanceNormVkEnv) == 244);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, reduce, 4);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, main, 12);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, means, 36);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, planes, 44);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, scales, 52);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, reduceExtent, 76);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, mainExtent, 88);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, reduceLocal, 124);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, mainLocal, 136);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, reduceStored, 172);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, mainStored, 176);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, meansBlock, 188);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, planesBlock, 192);
QENN_ASSERT_OFFSET(QenN_InstanceNormVkEnv, scalesBlock, 196);

// act((normalised x * weight + bias) * a + b) for inputs x, a and b of one shape, from the same
// statistics. Weight and bias are param 0 and 1, or param 0 alone serving as both.
struct QenN_InstanceNormMadVkEnv {
  static constexpr ClassId kClassId = 0x409;
  using Layer = QenN_InstanceNormMadLayer;
  // x, a, b, means, scales, weight, bias, output, then the slopes (the bias again without prelu).
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn,
      VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn,  VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout};

  ClassTag tag;
  Unaligned<VulkanPipeline*> reduce;
  Unaligned<VulkanPipeline*> mad;
  Unaligned<VulkanTensor*> means;  // the blocks' tensors while the net is set up
  Unaligned<VulkanTensor*> scales;
  std::array<uint32_t, 2> reserved36{};
  VulkanSize reduceExtent;
  VulkanSize madExtent;
  VulkanSize reduceLocal;
  VulkanSize madLocal;
  uint32_t reduceStored = 0;  // nonzero: the reduction's local size and extent are kept
  uint32_t madStored = 0;     // the same for the multiply-add
  int32_t meansBlock = -1;    // blocks of the memory context: (N, C, 1, 1) each
  int32_t scalesBlock = -1;
  std::array<uint32_t, 32> reserved108{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
  auto runWords() { return std::tie(reduce, mad, means, scales); }
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }

 private:
  VkPlaneStatistics::Fields statistics();
};

static_assert(sizeof(QenN_InstanceNormMadVkEnv) == 236);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, reduce, 4);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, mad, 12);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, means, 20);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, scales, 28);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, reduceExtent, 44);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, madExtent, 56);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, reduceLocal, 68);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, madLocal, 80);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, reduceStored, 92);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, madStored, 96);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, meansBlock, 100);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadVkEnv, scalesBlock, 104);

}  // namespace zephyl::nn
