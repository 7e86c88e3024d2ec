// Pooling of 8-bit tensors on Vulkan: the maximum or the mean of each window, in real values, as
// codes of the output's scale and zero point. A window as large as the input, or a layer marked
// global, takes the shader that reduces whole planes. Windows must lie inside the input: a layer
// whose windows need a border is refused.
//
// Float pooling (float or half tensors) also reads a border: a maximum repeats the input's edge
// there, and a mean counts the border cells at the layer's pad value when its divisor counts every
// one of them. Only a layer without pads whose window covers the input turns global.
#pragma once

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/pooling/pooling.h"

namespace zephyl::nn {

// The pool type, and for windows the kernel and stride, are the shader's specialisation options.
struct QenN_PoolingQuantVkEnv {
  static constexpr ClassId kClassId = 0x420;
  using Layer = QenN_PoolingLayer;

  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  VulkanSize local = {0, 0, 0};  // a zero component: limited from 32 x 32 x 32 at init

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { vulkanDestroyHeldPipeline(pipeline); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_PoolingQuantVkEnv) == 24);
QENN_ASSERT_OFFSET(QenN_PoolingQuantVkEnv, local, 12);

struct QenN_PoolingVkEnv {
  static constexpr ClassId kClassId = 0x258;
  using Layer = QenN_PoolingLayer;

  ClassTag tag;
  VkStep step;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { step.destroy(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_PoolingVkEnv) == 20);

}  // namespace zephyl::nn
