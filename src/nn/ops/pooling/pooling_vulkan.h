// Pooling of 8-bit tensors on Vulkan: the maximum or the mean of each window, in real values, as
// codes of the output's scale and zero point. A window as large as the input, or a layer marked
// global, takes the shader that reduces whole planes. Windows must lie inside the input: a layer
// whose windows need a border is refused.
//
// Float pooling (float or half tensors) runs up to three pipelines. A layer with pads first copies
// its input into a block of the net's memory context with the border around it: the input's edge
// repeated for a maximum, so that only input values can win, and the layer's pad value for a mean,
// whose divisor then counts every border cell (a mean that leaves some out is refused). The
// windows then read that copy, clipped at its end as the border of a style that rounds up would
// be; a layer whose style borders the input with its stored pads alone and whose windows reach
// past them is refused. Only a layer without pads whose window covers the input turns global, and
// reduces each plane in two passes: its columns into a row of the second block, then that row
// into the output.
#pragma once

#include <tuple>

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
  auto runWords() { return std::tie(pipeline); }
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
  Unaligned<VulkanTensor*> padded;  // the bordered copy, the block's own tensor
  Unaligned<VulkanTensor*> rows;    // a global layer's row of column results, likewise
  Unaligned<VulkanPipeline*> padding;
  Unaligned<VulkanPipeline*> globalRows;
  Unaligned<VulkanPipeline*> pooling;  // the windows, or the global layer's second pass
  int32_t paddedIndex = 0;             // blocks of the memory context, planned by the writer
  int32_t rowsIndex = 0;
  VulkanSize paddingLocal = {0, 0, 0};  // a zero component: chosen for the copy's extent
  VulkanSize poolingLocal = {0, 0, 0};  // a zero component: limited from 32 x 32 x 32

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(padded, rows, padding, globalRows, pooling); }
  void uninit(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_PoolingVkEnv) == 76);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, padded, 4);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, rows, 12);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, padding, 20);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, globalRows, 28);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, pooling, 36);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, paddedIndex, 44);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, rowsIndex, 48);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, paddingLocal, 52);
QENN_ASSERT_OFFSET(QenN_PoolingVkEnv, poolingLocal, 64);

}  // namespace zephyl::nn
