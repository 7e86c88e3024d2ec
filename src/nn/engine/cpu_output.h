// The Output layer on the CPU: it converts the net's last tensor into the caller's buffer, or lets
// an unfixPoint layer write there directly. It lives with the engine, not with the other operators,
// because it asks the registry what kind of layer its neighbours are.
#pragma once

#include <array>
#include <tuple>

#include "nn/core/io_layers.h"

namespace zephyl::nn {

struct QenN_OutputCpuEnv {
  static constexpr ClassId kClassId = 0x6C;
  using Layer = QenN_OutputLayer;

  ClassTag tag;
  Unaligned<void*> plannedData;    // run: the tensor's own memory, while it is lent the caller's
  Unaligned<void*> plannedSource;  // run: the same for the unfixPoint layer's input
  std::array<uint32_t, 4> reserved{};

  auto runWords() { return std::tie(plannedData, plannedSource); }
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_OutputCpuEnv) == 36);

}  // namespace zephyl::nn
