// The Input layer on the CPU. Every forward either lends the caller's buffer to the first tensor,
// when it has the tensor's very format, or copies it into the tensor's own memory.
#pragma once

#include <tuple>

#include "nn/core/io_layers.h"

namespace zephyl::nn {

struct Input_OpEnv_Neon {
  static constexpr ClassId kClassId = 0x6B;
  using Layer = QenN_InputLayer;

  ClassTag tag;
  Dims plannedDims{0, 0, 0, 0, 0};  // the size that the memory was planned for; zeros set no bound
  Unaligned<void*> plannedData;     // run: the tensor's own memory
  uint32_t reserved = 0;

  auto runWords() { return std::tie(plannedData); }
  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op) const;
  Result forward(const Op<Layer>& op) const;
};
static_assert(sizeof(Input_OpEnv_Neon) == 36);

}  // namespace zephyl::nn
