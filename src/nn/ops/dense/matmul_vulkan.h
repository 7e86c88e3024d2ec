// The float matrix product of two activations on Vulkan, channel by channel, with the layer's
// activation (prelu slopes are the last param, texels of four channels). Only operands that are
// both inputs have a form here; the vector forms have none.
//
// The pipeline's local size is kept in the record once all three words are set; a zero word
// makes init ask for 32 x 32 x ceil(C / 8) within the device's limits.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/dense/matmul.h"

namespace zephyl::nn {

struct QenN_MatMulVkEnv {
  static constexpr ClassId kClassId = 0x3b1;
  using Layer = QenN_MatMulLayer;
  static constexpr char kShader[] = "matmul";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationIn, VulkanBinding::kActivationOut,
      VulkanBinding::kParamByLayout};

  ClassTag tag;
  Unaligned<VulkanPipeline*> matmul_pipeline;
  std::array<uint32_t, 3> local{};
  // The channels whose slopes init sent to the device; a run word, like the pipeline.
  uint32_t slope_channels = 0;
  std::array<uint32_t, 7> reserved28{};

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(matmul_pipeline, slope_channels); }
  void uninit(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_MatMulVkEnv) == 56);
QENN_ASSERT_OFFSET(QenN_MatMulVkEnv, matmul_pipeline, 4);
QENN_ASSERT_OFFSET(QenN_MatMulVkEnv, local, 12);
QENN_ASSERT_OFFSET(QenN_MatMulVkEnv, slope_channels, 24);
QENN_ASSERT_OFFSET(QenN_MatMulVkEnv, reserved28, 28);

}  // namespace zephyl::nn
