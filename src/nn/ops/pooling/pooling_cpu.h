// Pooling on the CPU, in float and on the bytes of 8-bit tensors, whose output keeps the input's
// scale and zero point.
#pragma once

#include <array>
#include <cstdint>

#include "nn/ops/pooling/pooling.h"

namespace zephyl::nn {

struct QenN_PoolingCpuEnv {
  static constexpr ClassId kClassId = 0x6e;
  using Layer = QenN_PoolingLayer;

  ClassTag tag;
  WorkspaceOffset ws_offset;  // for the padded copy of one image; init rebases it
  uint32_t ws_size = 0;
  std::array<uint32_t, 6> reserved{};

  // The `ws_size` that the layer needs at its present shape; 0 without a border.
  static uint32_t scratchBytes(const PoolingOp& op);

  Result init(const PoolingOp& op);
  Result forwardFloat(const PoolingOp& op) const;
  Result forwardU8(const PoolingOp& op) const;
};

static_assert(sizeof(QenN_PoolingCpuEnv) == 36);

// The OpEnv's forward slot: the float or the 8-bit body, by the input's data type.
Result mf_QenN_Pooling_OpEnv_forward(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer);

}  // namespace zephyl::nn
